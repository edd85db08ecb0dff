#include "page_reload.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "web_process_restarts.h"

namespace orvanta {
namespace {

using Clock = WebProcessRestarts::Clock;

// Kept on the view and freed with it.
struct PageReload {
  WebKitWebView* view = nullptr;
  std::string address;
  WebProcessRestarts restarts;
  // An end waits for its load, which comes no earlier than `due`.
  bool waiting = false;
  Clock::time_point due{};
  guint timer = 0;
};

void load_when_ready(PageReload& reload);

gboolean on_wait_over(gpointer data) {
  auto& reload = *static_cast<PageReload*>(data);
  reload.timer = 0;
  load_when_ready(reload);
  return G_SOURCE_REMOVE;
}

// The page loads once its wait is over and the view is shown, whichever comes later.
void load_when_ready(PageReload& reload) {
  if (!reload.waiting || reload.timer != 0) return;
  // A hidden view loads when it is shown again (on_map): nobody would see the page before.
  if (!gtk_widget_get_mapped(GTK_WIDGET(reload.view))) return;
  const Clock::time_point now = Clock::now();
  if (now < reload.due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(reload.due - now);
    reload.timer = g_timeout_add(static_cast<guint>(left.count()), on_wait_over, &reload);
    return;
  }
  reload.waiting = false;
  reload.restarts.loaded(now);
  webkit_web_view_load_uri(reload.view, reload.address.c_str());
}

void on_map(GtkWidget*, gpointer data) { load_when_ready(*static_cast<PageReload*>(data)); }

// The reason as a person reads it, and WebKit's own name for it.
std::string reason_text(WebKitWebProcessTerminationReason reason) {
  const char* said = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze"
                     : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "beendet"
                                                                        : "abgest\u00fcrzt";
  auto* type =
      static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_WEB_PROCESS_TERMINATION_REASON));
  const GEnumValue* value = g_enum_get_value(type, static_cast<gint>(reason));
  std::string text = std::string(said) +
                     ", WebKit: " + (value != nullptr ? value->value_nick : std::to_string(reason));
  g_type_class_unref(type);
  return text;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& reload = *static_cast<PageReload*>(data);
  if (reload.timer != 0) {
    g_source_remove(reload.timer);
    reload.timer = 0;
  }
  const Clock::time_point now = Clock::now();
  const std::chrono::seconds wait = reload.restarts.wait_after_end(now);
  reload.waiting = true;
  reload.due = now + wait;
  std::string when;
  if (gtk_widget_get_mapped(GTK_WIDGET(view))) {
    when =
        wait.count() == 0 ? "sofort neu geladen" : fmt::format("in {} s neu geladen", wait.count());
  } else {
    when = "neu geladen, sobald das Fenster gezeigt wird";
    if (wait.count() != 0) when += fmt::format(", fr\u00fchestens in {} s", wait.count());
  }
  spdlog::warn("Web-Prozess beendet ({}), die Seite wird {}", reason_text(reason), when);
  load_when_ready(reload);
}

void free_reload(gpointer data) {
  auto* reload = static_cast<PageReload*>(data);
  if (reload->timer != 0) g_source_remove(reload->timer);
  delete reload;
}

}  // namespace

void reload_page_when_web_process_ends(WebKitWebView* view, std::string address) {
  auto* reload = new PageReload{.view = view, .address = std::move(address)};
  g_object_set_data_full(G_OBJECT(view), "orvanta-page-reload", reload, free_reload);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), reload);
  g_signal_connect(view, "map", G_CALLBACK(on_map), reload);
}

}  // namespace orvanta
