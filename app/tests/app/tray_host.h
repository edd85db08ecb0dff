// What a desktop's tray does with the program, played by the test: a StatusNotifierWatcher on the
// session bus that items register with, a host that reads an item and its menu and calls them,
// and an XEmbed tray manager on the X display.
//
// No tray host runs under Xvfb and a private session bus, so these stand in for one. Waits poll
// with a deadline; none sleeps for a fixed time.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"

namespace orvanta::app_test {

// org.kde.StatusNotifierWatcher on a bus connection of its own, served from a thread of its own.
// Destroying it closes the connection, so its name leaves the bus as when a tray host ends.
// Without `host`, it is a watcher that no panel stands behind: it takes items but says that no
// host is registered, until `set_host` says otherwise.
class StandInWatcher {
 public:
  explicit StandInWatcher(bool host = true);
  ~StandInWatcher();
  StandInWatcher(const StandInWatcher&) = delete;
  StandInWatcher& operator=(const StandInWatcher&) = delete;

  // The services that registered, as the items sent them, in order.
  std::vector<std::string> registered();
  // A host registers with the watcher (true) or leaves it (false), and the watcher says so with
  // its StatusNotifierHostRegistered or StatusNotifierHostUnregistered signal.
  void set_host(bool host);
  // How often IsStatusNotifierHostRegistered was read.
  int host_questions() const { return host_questions_; }

 private:
  void serve();
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::atomic<GDBusConnection*> connection_ = nullptr;
  std::atomic<bool> host_;
  std::atomic<int> host_questions_ = 0;
  std::atomic<bool> ready_ = false;
  std::atomic<bool> failed_ = false;
};

// One entry of an exported menu's top level.
struct MenuEntry {
  std::int32_t id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string type;  // "" for a plain item
};

// The host's side: reads and calls the item `service` (at /StatusNotifierItem) and its menu.
class TrayHost {
 public:
  explicit TrayHost(std::string service);
  ~TrayHost();

  // A property of the item; none when it cannot be read.
  GVariant* property(const std::string& name);
  std::optional<std::string> string_property(const std::string& name);
  // Calls a method of the item that takes two integers (Activate, SecondaryActivate, ContextMenu).
  bool call(const std::string& method, int x = 0, int y = 0);
  // The menu's top level through com.canonical.dbusmenu GetLayout.
  std::vector<MenuEntry> menu();
  // A click on menu entry `id`, as the host reports it.
  bool click(std::int32_t id);

 private:
  GVariant* call_sync(const char* path, const char* interface, const char* method,
                      GVariant* parameters, const GVariantType* reply);

  std::string service_;
  std::string menu_path_;
  GDBusConnection* connection_;
};

// The X display's tray manager: owns the _NET_SYSTEM_TRAY_S0 selection, as an XEmbed tray does,
// and sees the icons that ask to dock.
class XEmbedManager {
 public:
  XEmbedManager();
  ~XEmbedManager();
  // The window of the first icon that asked to dock within `limit`; none when none asked.
  std::optional<XWindow> wait_dock_request(std::chrono::milliseconds limit);
  // Takes the icon into the tray and shows it there, as the tray does after a dock request. The
  // icon is in the manager's save set: when the manager ends, the icon returns to the root window
  // instead of ending with it, as with a real tray.
  void embed(XWindow icon);
  // A press and release of mouse button `button` on the icon.
  void click(XWindow icon, unsigned int button);
  // True while the icon asks to be shown (the XEmbed info's mapped flag); false once it is hidden
  // or gone.
  bool wants_map(XWindow icon);

 private:
  ::_XDisplay* display_;
  XWindow window_;
};

}  // namespace orvanta::app_test
