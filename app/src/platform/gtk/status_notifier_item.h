// A StatusNotifierItem of our own on the session bus: the tray icon as KDE Plasma, XFCE, Cinnamon,
// MATE, LXQt and GNOME's AppIndicator extension show it.
//
// The item owns the name "org.kde.StatusNotifierItem-PID-1", exports the item at
// "/StatusNotifierItem" and registers that name with org.kde.StatusNotifierWatcher, again each
// time the watcher's name gets a new owner, so a tray host that starts after the program still
// gets the icon. A watcher only passes items on: the item counts as shown while the watcher that
// took it says a host is registered (its IsStatusNotifierHostRegistered property, asked again at
// each StatusNotifierHostRegistered or StatusNotifierHostUnregistered signal). Its menu is
// exported apart from it (at `menu_path`). Main thread only; the callbacks run on the main
// thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

// One image of the item in the protocol's form: width, height and ARGB32 pixels, each pixel's
// four bytes in network byte order (alpha first), rows top to bottom without padding.
struct SniPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The image of `width` × `height` pixels whose rows lie `rowstride` bytes apart, each pixel as R,
// G, B and, when `has_alpha`, A (alpha 255 without), in the item's form.
SniPixmap sni_pixmap(const std::uint8_t* pixels, int width, int height, int rowstride,
                     bool has_alpha);

struct StatusNotifierItemSpec {
  std::string id;         // "Id"
  std::string title;      // "Title" and the tooltip's title
  std::string menu_path;  // "Menu": the object path of the exported menu
  SniPixmap icon;         // "IconPixmap"
};

struct StatusNotifierItemEvents {
  // The host's left click ("Activate") and middle click ("SecondaryActivate").
  std::function<void()> activate;
  std::function<void()> secondary_activate;
  // The host asks the item to show its menu itself, at screen position x, y.
  std::function<void(int x, int y)> context_menu;
  // A host shows the item: a watcher took its registration and says a host is registered (true);
  // or there is no watcher on the bus, it refused the item, or no host is behind it (false).
  // Called with each answer of the watcher and when it leaves the bus.
  std::function<void(bool)> host_changed;
};

class StatusNotifierItem {
 public:
  // Exports the item on `connection` and starts looking for the watcher. None, with the bus's
  // error text, when the item cannot be exported.
  static std::unique_ptr<StatusNotifierItem> create(GDBusConnection* connection,
                                                    StatusNotifierItemSpec spec,
                                                    StatusNotifierItemEvents events,
                                                    std::string& error);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The bus name the item registers with the watcher.
  const std::string& bus_name() const { return bus_name_; }

  // True while a watcher is on the bus and has not yet answered whether a host shows the item;
  // `host_changed` follows once it has.
  bool asking_watcher() const { return !watcher_owner_.empty() && !answered_; }

 private:
  StatusNotifierItem(GDBusConnection* connection, StatusNotifierItemSpec spec,
                     StatusNotifierItemEvents events);
  void register_with_watcher();
  void ask_for_host();
  void tell(bool shown);

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer self);

  GDBusConnection* connection_;
  StatusNotifierItemSpec spec_;
  StatusNotifierItemEvents events_;
  std::string bus_name_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  guint signal_id_ = 0;
  bool name_owned_ = false;
  std::string watcher_owner_;
  // The current watcher took the item; it has answered whether a host is registered.
  bool registered_ = false;
  bool answered_ = false;
  GCancellable* cancellable_;
};

}  // namespace orvanta
