#include "tray_icon.h"

#include <libayatana-appindicator/app-indicator.h>

#include "app_identity.h"

namespace orvanta {
namespace {

std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unbekannter Fehler";
  g_clear_error(&error);
  return text;
}

// The indicator names its image by file; the carried PNG is written to the user's runtime folder
// (private to the user) for the tray host to read.
std::expected<std::string, std::string> write_tray_image() {
  gchar* dir =
      g_build_filename(g_get_user_runtime_dir(), std::string(kAppIdentifier).c_str(), nullptr);
  std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected("Ordner f\u00fcr das Tray-Bild kann nicht angelegt werden: " + folder);
  }
  const std::string file = folder + "/orvanta-tray.png";
  const auto png = tray_image_png();
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), &error)) {
    return std::unexpected(gerror_text(error));
  }
  return folder;
}

void activate_item(GtkMenuItem* item, gpointer app) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanta-id"));
  g_action_group_activate_action(G_ACTION_GROUP(app), id, nullptr);
}

}  // namespace

std::expected<GdkPixbuf*, std::string> decode_tray_image() {
  const auto png = tray_image_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (loader == nullptr || !gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    if (loader != nullptr) g_object_unref(loader);
    return std::unexpected("Tray-Bild unlesbar: " + gerror_text(error));
  }
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  g_object_ref(image);
  g_object_unref(loader);
  return image;
}

std::expected<void, std::string> build_tray_icon(GtkApplication* app, TrayLanguage language) {
  auto image = decode_tray_image();
  if (!image) return std::unexpected(image.error());
  g_object_unref(*image);
  auto folder = write_tray_image();
  if (!folder) return std::unexpected(folder.error());

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open_item = nullptr;
  for (const TrayMenuItem& item : tray_menu_items(language)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.label).c_str());
    g_object_set_data_full(G_OBJECT(widget), "orvanta-id", g_strdup(std::string(item.id).c_str()),
                           g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(activate_item), app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    if (item.id == "open") open_item = widget;
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator =
      app_indicator_new_with_path(std::string(kAppIdentifier).c_str(), "orvanta-tray",
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str());
  if (indicator == nullptr) return std::unexpected("Tray-Symbol kann nicht angelegt werden");
  app_indicator_set_title(indicator, std::string(kProductName).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, open_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator is kept for the life of the process: the application holds the reference.
  g_object_set_data_full(G_OBJECT(app), "orvanta-tray", indicator, g_object_unref);
  return {};
}

}  // namespace orvanta
