// The tray icon with the three-item menu. On the session bus it is a StatusNotifierItem whose
// menu is exported over com.canonical.dbusmenu: the host's left click ("Activate") and middle
// click open the window, the right button opens the menu. While no host shows the item (no
// StatusNotifierWatcher on the bus, or one without a host) and an XEmbed tray is on the display,
// also one that starts later, a GtkStatusIcon stands in for it; never both at once. With neither,
// the log says once how the window is reached instead. Each menu item
// and the activation reach the application's actions ("app.open", "app.pause", "app.quit"), where
// the tray menu's handler decides. Main thread only.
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

// Builds the menu in `language`, exports it and the item on the application's session bus
// connection, and prepares the XEmbed stand-in. The icon lives until the process ends.
std::expected<void, std::string> build_tray_icon(GtkApplication* app, TrayLanguage language);

}  // namespace orvanta
