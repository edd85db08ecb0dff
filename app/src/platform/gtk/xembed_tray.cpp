#include "xembed_tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace orvanta {

namespace {

constexpr const char* kTraySelection = "_NET_SYSTEM_TRAY_S0";

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

bool xembed_tray_present() {
  Display* x = x_display();
  if (x == nullptr) return false;
  return XGetSelectionOwner(x, XInternAtom(x, kTraySelection, False)) != None;
}

XEmbedTrayWatch::XEmbedTrayWatch(std::function<void()> appeared) : appeared_(std::move(appeared)) {
  Display* x = x_display();
  if (x == nullptr) return;
  manager_ = XInternAtom(x, "MANAGER", False);
  selection_ = XInternAtom(x, kTraySelection, False);
  // The announcement goes to the root window with StructureNotifyMask: only a client that selects
  // that mask there receives it. GDK usually has already; what else it selects there stays.
  root_ = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
  const Window root = GDK_WINDOW_XID(root_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, root, &attributes) != 0 &&
      (attributes.your_event_mask & StructureNotifyMask) == 0) {
    XSelectInput(x, root, attributes.your_event_mask | StructureNotifyMask);
  }
  gdk_window_add_filter(root_, on_event, this);
}

XEmbedTrayWatch::~XEmbedTrayWatch() {
  if (root_ == nullptr) return;
  gdk_window_remove_filter(root_, on_event, this);
  g_object_unref(root_);
}

GdkFilterReturn XEmbedTrayWatch::on_event(GdkXEvent* event, GdkEvent*, gpointer data) {
  const auto& self = *static_cast<XEmbedTrayWatch*>(data);
  const XEvent& x = *static_cast<const XEvent*>(event);
  // The message's second value names the selection: other managers (of other screens, or of other
  // selections) announce themselves the same way.
  if (x.type == ClientMessage && x.xclient.message_type == self.manager_ &&
      static_cast<unsigned long>(x.xclient.data.l[1]) == self.selection_) {
    self.appeared_();
  }
  return GDK_FILTER_CONTINUE;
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
