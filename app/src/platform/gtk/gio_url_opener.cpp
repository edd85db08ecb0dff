/*
 * Opens a URL with the desktop's default handler and turns a GError into the returned text. A call
 * on the thread that owns the main context launches directly; another thread queues a Launch there
 * and blocks on its future.
 */
#include "gio_url_opener.h"

#include <gio/gio.h>

#include <future>

#include "web_allocator.h"

namespace orvanta {
namespace {

std::expected<void, std::string> launch(const std::string& url) {
  GAppLaunchContext* context = g_app_launch_context_new();
  keep_web_allocator_from(context);
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (launched) return {};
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
  // Queuing and then waiting here would block the very loop that has to run the launch.
  if (g_main_context_is_owner(g_main_context_default())) return launch(url);
  Launch call{url, {}};
  auto result = call.result.get_future();
  // The call object stays on this stack; result.get() keeps it alive until set_value has run.
  g_main_context_invoke(nullptr, launch_on_main, &call);
  return result.get();
}

}  // namespace orvanta
