/*
 * Turns PNG bytes held in memory into a pixbuf through a loader that accepts only PNG.
 */
#include "png_image.h"

namespace orvanta {

std::expected<GdkPixbuf*, std::string> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected(std::string("kein PNG-Decoder"));
  GError* error = nullptr;
  // Closing tells the loader that the data is complete, so a truncated image can still fail here.
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    if (error == nullptr) gdk_pixbuf_loader_close(loader, nullptr);
    std::string text = error != nullptr ? error->message : "unbekannter Fehler";
    g_clear_error(&error);
    g_object_unref(loader);
    return std::unexpected(std::move(text));
  }
  // The loader owns its pixbuf, hence the extra reference before it goes.
  GdkPixbuf* image = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return image;
}

}  // namespace orvanta
