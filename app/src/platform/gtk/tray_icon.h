// The tray icon: an Ayatana AppIndicator (StatusNotifierItem) with the three-item menu. Where the
// tray host reports an activation of the icon (most hosts: a middle click), the window opens;
// the menu opens as the host shows menus. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tray_menu.h"

namespace orvanta {

// The 32 × 32 RGBA PNG carried inside the program.
std::span<const std::uint8_t> tray_image_png();

// The carried image decoded, or the decoder's error.
std::expected<GdkPixbuf*, std::string> decode_tray_image();

// Builds the menu in `language` (each item activates the application action of its id: "app.open",
// "app.pause", "app.quit") and the tray icon with the carried image and the tooltip "Orvanta".
// The icon lives until the process ends.
std::expected<void, std::string> build_tray_icon(GtkApplication* app, TrayLanguage language);

}  // namespace orvanta
