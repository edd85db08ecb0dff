// The tray of desktops that have no StatusNotifierItem host but an XEmbed system tray (the
// `_NET_SYSTEM_TRAY_S0` selection has an owner): a GtkStatusIcon with the same image, tooltip and
// menu. Its activation (a left click) opens the window; its popup-menu signal (the right button)
// opens the menu. A tray that starts later announces itself, and the watch below hears it.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace orvanta {

// True when the display is an X display whose first screen has an XEmbed tray manager.
bool xembed_tray_present();

// Calls `appeared` each time an XEmbed tray manager announces that it took the first screen's tray
// selection (the MANAGER client message the manager sends to the root window). On a display that
// is not X it hears nothing.
class XEmbedTrayWatch {
 public:
  explicit XEmbedTrayWatch(std::function<void()> appeared);
  ~XEmbedTrayWatch();
  XEmbedTrayWatch(const XEmbedTrayWatch&) = delete;
  XEmbedTrayWatch& operator=(const XEmbedTrayWatch&) = delete;

 private:
  static GdkFilterReturn on_event(GdkXEvent* event, GdkEvent*, gpointer self);

  GdkWindow* root_ = nullptr;
  unsigned long manager_ = 0;    // the MANAGER atom
  unsigned long selection_ = 0;  // the _NET_SYSTEM_TRAY_S0 atom
  std::function<void()> appeared_;
};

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
