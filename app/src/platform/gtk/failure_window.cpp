#include "failure_window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <string_view>

#include <spdlog/spdlog.h>

#include "app_identity.h"

namespace orvanta {
namespace {

constexpr auto kAutomationLimit = std::chrono::seconds(20);

// The one message window while show_failure_window waits for it to close.
GtkWidget* shown_dialog = nullptr;

void publish_text(GtkWidget* dialog, gpointer) {
  // The text as the window holds it, not as it was handed in.
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  if (text == nullptr) return;
  const std::string_view bytes(text);
  gdk_property_change(
      gtk_widget_get_window(dialog), gdk_atom_intern_static_string("_ORVANTA_MESSAGE"),
      gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
      reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  g_free(text);
}

gboolean close_unanswered(gpointer dialog) {
  spdlog::warn("Meldefenster ohne Antwort geschlossen (Testbetrieb)");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_failure_window(const std::string& text, const FailureWindowOptions& options) {
  // A start that failed before the toolkit was set up may still have a display to show it on.
  if (!gtk_init_check(nullptr, nullptr)) return;
  // Texts from the database or the system may carry bytes that are not UTF-8, which GTK would
  // not show at all.
  gchar* shown = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", shown);
  g_free(shown);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
  gtk_window_set_icon_name(GTK_WINDOW(dialog), std::string(kAppIdentifier).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  guint limit = 0;
  if (options.automation) {
    g_signal_connect(dialog, "realize", G_CALLBACK(publish_text), nullptr);
    limit = g_timeout_add_seconds(static_cast<guint>(kAutomationLimit.count()), close_unanswered,
                                  dialog);
  }
  shown_dialog = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  shown_dialog = nullptr;
  if (limit != 0 && g_main_context_find_source_by_id(nullptr, limit) != nullptr) {
    g_source_remove(limit);
  }
  gtk_widget_destroy(dialog);
}

void present_failure_window() {
  if (shown_dialog == nullptr) return;
  gtk_widget_show(shown_dialog);
  gtk_window_deiconify(GTK_WINDOW(shown_dialog));
  gtk_window_present(GTK_WINDOW(shown_dialog));
}

void close_failure_window() {
  if (shown_dialog != nullptr) gtk_dialog_response(GTK_DIALOG(shown_dialog), GTK_RESPONSE_CLOSE);
}

}  // namespace orvanta
