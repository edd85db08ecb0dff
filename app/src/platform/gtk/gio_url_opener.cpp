#include "gio_url_opener.h"

#include <gio/gio.h>

#include <future>

namespace orvanta {
namespace {

std::expected<void, std::string> launch(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "unbekannter Fehler";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

struct Launch {
  std::string url;
  std::promise<std::expected<void, std::string>> result;
};

gboolean launch_on_main(gpointer data) {
  auto* call = static_cast<Launch*>(data);
  call->result.set_value(launch(call->url));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::expected<void, std::string> GioUrlOpener::open(const std::string& url) {
  if (g_main_context_is_owner(g_main_context_default())) return launch(url);
  Launch call{url, {}};
  auto result = call.result.get_future();
  g_main_context_invoke(nullptr, launch_on_main, &call);
  return result.get();
}

}  // namespace orvanta
