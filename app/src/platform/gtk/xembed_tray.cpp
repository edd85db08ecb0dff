#include "xembed_tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace orvanta {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  return XGetSelectionOwner(x, selection) != None;
}

// GtkStatusIcon is deprecated in GTK 3 for the very reason it is used here: it speaks XEmbed,
// which only such trays still understand.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

XEmbedTrayIcon::XEmbedTrayIcon(GdkPixbuf* image, const char* tooltip, GtkMenu* menu,
                               std::function<void()> activate)
    : icon_(G_OBJECT(gtk_status_icon_new_from_pixbuf(image))),
      menu_(GTK_MENU(g_object_ref(menu))),
      activate_(std::move(activate)) {
  GtkStatusIcon* icon = GTK_STATUS_ICON(icon_);
  gtk_status_icon_set_title(icon, tooltip);
  gtk_status_icon_set_tooltip_text(icon, tooltip);
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), this);
}

XEmbedTrayIcon::~XEmbedTrayIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  g_object_unref(icon_);
  g_object_unref(menu_);
}

void XEmbedTrayIcon::set_visible(bool visible) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_), visible ? TRUE : FALSE);
}

void XEmbedTrayIcon::on_activate(GObject*, gpointer self) {
  static_cast<XEmbedTrayIcon*>(self)->activate_();
}

void XEmbedTrayIcon::on_popup_menu(GObject*, guint, guint, gpointer self) {
  // The button event that asked for the menu is the current event; the menu opens at the pointer.
  gtk_menu_popup_at_pointer(static_cast<XEmbedTrayIcon*>(self)->menu_, nullptr);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace orvanta
