#include "tray_icon.h"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>

#include "app_identity.h"
#include "png_image.h"
#include "status_notifier_item.h"
#include "xembed_tray.h"

namespace orvanta {
namespace {

constexpr const char* kMenuPath = "/MenuBar";

void activate_action(GtkApplication* app, const char* id) {
  g_action_group_activate_action(G_ACTION_GROUP(app), id, nullptr);
}

void activate_item(GtkMenuItem* item, gpointer app) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanta-id"));
  activate_action(GTK_APPLICATION(app), id);
}

// Everything of the tray, kept by the application until the process ends.
struct Tray {
  ~Tray() {
    xembed_watch.reset();
    item.reset();
    fallback.reset();
    if (server != nullptr) g_object_unref(server);
    if (menu != nullptr) g_object_unref(menu);
    if (image != nullptr) g_object_unref(image);
  }

  // One tray shows the icon: a StatusNotifierItem host while one shows the item, else the
  // XEmbed tray, if the display has one now or announces one later. The stand-in hides as soon as
  // a host takes over, so no desktop shows the icon twice.
  void host_changed(bool shown) {
    host_shows_item = shown;
    place();
  }

  void place() {
    // Until the first answer, and while a watcher that has just come is still answering, the
    // icon stays where it is: a panel that brings both trays at once gets one icon.
    if (!host_shows_item || item->asking_watcher()) return;
    if (*host_shows_item) {
      if (fallback) fallback->set_visible(false);
      return;
    }
    const bool xembed = xembed_tray_present();
    if (!fallback && xembed) {
      fallback.emplace(image, std::string(kProductName).c_str(), menu,
                       [this] { activate_action(app, "open"); });
    }
    // Shown even while its tray is away: GtkStatusIcon docks again in the next one by itself.
    if (fallback) fallback->set_visible(true);
    if (!xembed && !told_no_tray) {
      told_no_tray = true;
      spdlog::info(
          "Kein Tray vorhanden, das Tray-Symbol wird nicht angezeigt: Das Fenster \u00f6ffnen "
          "die Aktionen im Starter (orvanta --action=open) oder ein zweiter Start");
    }
  }

  void context_menu(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(menu, root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
  }

  GtkApplication* app = nullptr;
  GdkPixbuf* image = nullptr;
  GtkMenu* menu = nullptr;
  DbusmenuServer* server = nullptr;
  std::unique_ptr<StatusNotifierItem> item;
  std::optional<XEmbedTrayIcon> fallback;
  std::optional<XEmbedTrayWatch> xembed_watch;
  std::optional<bool> host_shows_item;
  bool told_no_tray = false;
};

}  // namespace

std::expected<void, std::string> build_tray_icon(GtkApplication* app, TrayLanguage language) {
  auto image = decode_png(tray_image_png());
  if (!image) return std::unexpected("Tray-Bild unlesbar: " + image.error());
  auto tray = std::make_unique<Tray>();
  tray->app = app;
  tray->image = *image;

  GtkWidget* menu = gtk_menu_new();
  tray->menu = GTK_MENU(g_object_ref_sink(menu));
  for (const TrayMenuItem& item : tray_menu_items(language)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.label).c_str());
    g_object_set_data_full(G_OBJECT(widget), "orvanta-id", g_strdup(std::string(item.id).c_str()),
                           g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(activate_item), app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  // The host draws the menu itself from the exported copy; choosing an item there activates the
  // GTK item, so both roads end in the same handler.
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menu);
  if (root == nullptr) return std::unexpected("Tray-Men\u00fc kann nicht angelegt werden");
  tray->server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(tray->server, root);
  g_object_unref(root);

  GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(app));
  if (connection == nullptr) return std::unexpected("Tray-Symbol: kein Sitzungsbus");
  const GdkPixbuf* pixels = tray->image;
  StatusNotifierItemSpec spec{
      .id = "tray",
      .title = std::string(kProductName),
      .menu_path = kMenuPath,
      .icon = sni_pixmap(gdk_pixbuf_read_pixels(pixels), gdk_pixbuf_get_width(pixels),
                         gdk_pixbuf_get_height(pixels), gdk_pixbuf_get_rowstride(pixels),
                         gdk_pixbuf_get_has_alpha(pixels) != FALSE),
  };
  Tray* self = tray.get();
  StatusNotifierItemEvents events{
      .activate = [self] { activate_action(self->app, "open"); },
      .secondary_activate = [self] { activate_action(self->app, "open"); },
      .context_menu = [self](int x, int y) { self->context_menu(x, y); },
      .host_changed = [self](bool shown) { self->host_changed(shown); },
  };
  std::string error;
  tray->item = StatusNotifierItem::create(connection, std::move(spec), std::move(events), error);
  if (!tray->item) return std::unexpected("Tray-Symbol kann nicht angelegt werden: " + error);
  tray->xembed_watch.emplace([self] { self->place(); });

  g_object_set_data_full(G_OBJECT(app), "orvanta-tray", tray.release(),
                         [](gpointer data) { delete static_cast<Tray*>(data); });
  return {};
}

}  // namespace orvanta
