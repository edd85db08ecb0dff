// The tray of desktops that have no StatusNotifierItem host but an XEmbed system tray (the
// `_NET_SYSTEM_TRAY_S0` selection has an owner): a GtkStatusIcon with the same image, tooltip and
// menu. Its activation (a left click) opens the window; its popup-menu signal (the right button)
// opens the menu. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace orvanta {

// True when the display is an X display whose first screen has an XEmbed tray manager.
bool xembed_tray_present();

class XEmbedTrayIcon {
 public:
  // The icon asks the tray to take it at once.
  XEmbedTrayIcon(GdkPixbuf* image, const char* tooltip, GtkMenu* menu,
                 std::function<void()> activate);
  ~XEmbedTrayIcon();
  XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
  XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

  void set_visible(bool visible);

 private:
  static void on_activate(GObject*, gpointer self);
  static void on_popup_menu(GObject*, guint button, guint time, gpointer self);

  GObject* icon_;
  GtkMenu* menu_;
  std::function<void()> activate_;
};

}  // namespace orvanta
