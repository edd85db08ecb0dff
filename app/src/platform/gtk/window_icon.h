// The application icon that the main window carries: the program's own PNGs of 16 to 64 pixels,
// set as the window's icon list, which GDK publishes as _NET_WM_ICON. Larger ones come from the
// installed icon theme. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvanta {

// The carried PNGs, smallest first.
std::vector<std::span<const std::uint8_t>> window_icon_pngs();

// Gives `window` the carried icon. When an image cannot be decoded the window keeps no icon of its
// own and the error says which; the window works all the same.
std::expected<void, std::string> set_window_icon(GtkWindow* window);

}  // namespace orvanta
