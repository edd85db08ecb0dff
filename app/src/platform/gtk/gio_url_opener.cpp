#include "gio_url_opener.h"

#include <gio/gio.h>

namespace orvanta {

std::expected<void, std::string> GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "unbekannter Fehler";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace orvanta
