#include "window_icon.h"

#include <fmt/format.h>

namespace orvanta {

// Generated from the icons that the build draws (app/CMakeLists.txt).
std::span<const std::uint8_t> window_icon_png_16();
std::span<const std::uint8_t> window_icon_png_24();
std::span<const std::uint8_t> window_icon_png_32();
std::span<const std::uint8_t> window_icon_png_48();
std::span<const std::uint8_t> window_icon_png_64();

namespace {

std::expected<GdkPixbuf*, std::string> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected(std::string("kein PNG-Decoder"));
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    if (error == nullptr) gdk_pixbuf_loader_close(loader, nullptr);
    std::string text = error != nullptr ? error->message : "unbekannter Fehler";
    g_clear_error(&error);
    g_object_unref(loader);
    return std::unexpected(std::move(text));
  }
  GdkPixbuf* image = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return image;
}

}  // namespace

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
  g_list_free_full(images, g_object_unref);
  return result;
}

}  // namespace orvanta
