/*
 * Decodes the carried PNGs one after another into a list, and sets that list on the window only
 * when every one decoded.
 */
#include "window_icon.h"

#include <fmt/format.h>

#include "png_image.h"

namespace orvanta {

// Generated from the icons that the build draws (app/CMakeLists.txt).
std::span<const std::uint8_t> window_icon_png_16();
std::span<const std::uint8_t> window_icon_png_24();
std::span<const std::uint8_t> window_icon_png_32();
std::span<const std::uint8_t> window_icon_png_48();
std::span<const std::uint8_t> window_icon_png_64();

std::vector<std::span<const std::uint8_t>> window_icon_pngs() {
  return {window_icon_png_16(), window_icon_png_24(), window_icon_png_32(), window_icon_png_48(),
          window_icon_png_64()};
}

std::expected<void, std::string> set_window_icon(GtkWindow* window) {
  GList* images = nullptr;
  std::expected<void, std::string> result;
  for (const auto png : window_icon_pngs()) {
    auto image = decode_png(png);
    if (!image) {
      result = std::unexpected(fmt::format("Fensterbild unlesbar: {}", image.error()));
      break;
    }
    images = g_list_append(images, *image);
  }
  if (result) gtk_window_set_icon_list(window, images);
  // Runs on both paths. The list owns one reference per decoded image and GTK takes its own on
  // what it keeps, so a failure at the third image still releases the first two here.
  g_list_free_full(images, g_object_unref);
  return result;
}

}  // namespace orvanta
