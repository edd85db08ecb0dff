/*
 * Plays the desktop's side of a tray icon over two protocols, so a test can see a program's icon
 * arrive and then act on it. For StatusNotifier, the watcher serves its bus name from a thread and
 * connection of its own and records the items that register, while the host reads an item's
 * properties and menu and clicks through blocking calls. For XEmbed, the manager owns the tray
 * selection of screen 0; a dock request yields the icon's window, which is embedded before a click
 * is aimed at it. The watcher's list of items crosses threads and is touched under its mutex.
 */
#include "tray_host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace orvanta::app_test {
namespace {

// GDBus checks incoming traffic against this description: an undeclared method or property, or a
// call with other argument types, is refused before the handlers below run.
constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
)XML";

}  // namespace

// Returns once the bus has granted the name, so a program started afterwards finds the watcher.
// The callback that sets ready_ is dispatched by the loop, which is therefore running by the time
// the destructor has to stop it.
StandInWatcher::StandInWatcher(bool host)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), host_(host) {
  thread_ = std::thread([this] { serve(); });
  if (!wait_until([this] { return ready_ || failed_; }, 30s) || failed_) {
    throw std::runtime_error("the stand-in watcher did not get its name");
  }
}

StandInWatcher::~StandInWatcher() {
  // The serving thread owns the context while its loop runs, so the quit is queued and executed
  // there. The join comes before the unrefs because serve() uses the loop and the context up to
  // its end.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<std::string> StandInWatcher::registered() {
  std::lock_guard lock(mutex_);
  return registered_;
}

void StandInWatcher::set_host(bool host) {
  // Stored before the signal goes out: a client that hears the signal may read the property at
  // once and must get the new answer.
  host_ = host;
  g_dbus_connection_emit_signal(
      connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
      host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void StandInWatcher::serve() {
  // Has to precede the registrations below, since GDBus delivers method calls, property reads and
  // name callbacks to the context that was the thread's default when they were registered.
  g_main_context_push_thread_default(context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A private connection, unlike the shared one from g_bus_get_sync, can be closed at the end
  // without cutting off the rest of the process.
  GDBusConnection* connection =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
  g_free(address);
  // Set before the name is requested, so set_host() has its connection once the constructor has
  // returned.
  connection_ = connection;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  guint object = 0, name = 0;
  if (connection != nullptr && node != nullptr) {
    static const GDBusInterfaceVTable kVTable = {.method_call = on_method_call,
                                                 .get_property = on_get_property,
                                                 .set_property = nullptr,
                                                 .padding = {}};
    object =
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                          &kVTable, this, nullptr, nullptr);
    name = g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<StandInWatcher*>(self)->ready_ = true;
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          // The flags do not ask to replace an owner, so a name that is already taken ends up
          // here.
          static_cast<StandInWatcher*>(self)->failed_ = true;
        },
        this, nullptr);
  } else {
    failed_ = true;
  }
  g_main_loop_run(loop_);
  // An id of 0 means that nothing was registered. The name is given up first, so callers stop
  // finding the watcher before its object goes.
  if (name != 0) g_bus_unown_name(name);
  if (object != 0) g_dbus_connection_unregister_object(connection, object);
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (node != nullptr) g_dbus_node_info_unref(node);
  // What the closing left queued in this context.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

// Runs on the serving thread. Items are kept in order of arrival and without a check for
// duplicates, so one that registers twice is listed twice. RegisterStatusNotifierHost changes
// nothing and gets the same empty reply.
void StandInWatcher::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<StandInWatcher*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    std::lock_guard lock(self.mutex_);
    self.registered_.emplace_back(service);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StandInWatcher::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* property, GError**,
                                          gpointer data) {
  auto& self = *static_cast<StandInWatcher*>(data);
  const std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") {
    // A GetAll counts here too, because GDBus then asks this handler for each readable property.
    ++self.host_questions_;
    return g_variant_new_boolean(self.host_ ? TRUE : FALSE);
  }
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left, as the XML declares three properties.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(self.mutex_);
  for (const auto& item : self.registered_) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

TrayHost::TrayHost(std::string service)
    : service_(std::move(service)),
      connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
  if (connection_ == nullptr) throw std::runtime_error("no session bus");
}

TrayHost::~TrayHost() { g_object_unref(connection_); }

// Gives a reply the caller must unref, or null after an error, a reply of another type than the
// one asked for, or 5000 ms without an answer. NO_AUTO_START keeps the bus from launching a
// service that is not running.
GVariant* TrayHost::call_sync(const char* path, const char* interface, const char* method,
                              GVariant* parameters, const GVariantType* reply) {
  return g_dbus_connection_call_sync(connection_, service_.c_str(), path, interface, method,
                                     parameters, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                     nullptr, nullptr);
}

GVariant* TrayHost::property(const std::string& name) {
  GVariant* reply = call_sync("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                              G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // Unpacks the variant with a reference of its own, so the value outlives the reply and the
  // caller has to unref it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> TrayHost::string_property(const std::string& name) {
  GVariant* value = property(name);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> out;
  // Object paths are accepted because the Menu property is one. Any other type gives nullopt,
  // which stays distinct from a string that is present but empty.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return out;
}

bool TrayHost::call(const std::string& method, int x, int y) {
  // No reply type is demanded, so true means only that the item answered without an error.
  GVariant* reply = call_sync("/StatusNotifierItem", "org.kde.StatusNotifierItem", method.c_str(),
                              g_variant_new("(ii)", x, y), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::vector<MenuEntry> TrayHost::menu() {
  std::vector<MenuEntry> out;
  // The path is kept once found; after a failure it is still empty, so the next call asks again.
  if (menu_path_.empty()) menu_path_ = string_property("Menu").value_or("");
  if (menu_path_.empty()) return out;
  // Asks from the root (id 0), without a depth limit (-1), for all properties (an empty list of
  // names).
  GVariant* reply = call_sync(menu_path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                              G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (reply == nullptr) return out;
  // The reply is a revision and the root node, itself an id, properties and children: index 1
  // picks the root, index 2 its children. Only that level is read, so two entries, one with a
  // submenu of five, give two results.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
    const gchar* text = nullptr;
    // A property that is absent or of another type leaves the field at its default. The text is
    // borrowed from props, which must stay referenced until the last lookup.
    if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
    // The "b" format writes a whole gboolean, which is wider than a bool, hence the separate
    // variable.
    gboolean flag = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(props, "visible", "b", &flag)) entry.visible = flag;
    out.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

bool TrayHost::click(std::int32_t id) {
  if (menu_path_.empty()) menu_path_ = string_property("Menu").value_or("");
  // The id is one that menu() returned. The event carries the integer 0 as its data and 0 as its
  // time.
  GVariant* reply = call_sync(
      menu_path_.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(is@vu)", id, "clicked", g_variant_new_variant(g_variant_new_int32(0)), 0u),
      nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

XEmbedManager::XEmbedManager() : display_(open_display()) {
  const Window root = DefaultRootWindow(display_);
  window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(display_, selection, window_, CurrentTime);
  // XSetSelectionOwner reports no result, so the owner is read back. The announcement must follow,
  // since a program that hears it looks up the owner to send its dock request to.
  if (XGetSelectionOwner(display_, selection) != window_) {
    throw std::runtime_error("cannot own the tray selection");
  }
  // The announcement an XEmbed tray sends when it takes the selection.
  send_client_message(display_, root, "MANAGER",
                      {CurrentTime, static_cast<long>(selection), static_cast<long>(window_)},
                      StructureNotifyMask);
  XFlush(display_);
}

XEmbedManager::~XEmbedManager() {
  // The server destroys the window when the connection closes, after it has taken the docked
  // icons out of it.
  XCloseDisplay(display_);
}

std::optional<XWindow> XEmbedManager::wait_dock_request(std::chrono::milliseconds limit) {
  const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
  std::optional<XWindow> icon;
  wait_until(
      [&] {
        // XPending keeps XNextEvent from blocking past the limit. Other events are dropped, and
        // the loop stops at the first dock request, so a second icon's request stays queued for
        // the next call.
        while (!icon && XPending(display_) > 0) {
          XEvent event{};
          XNextEvent(display_, &event);
          // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; the icon's window is the third value.
          if (event.type == ClientMessage && event.xclient.message_type == opcode &&
              event.xclient.data.l[1] == 0) {
            icon = static_cast<XWindow>(event.xclient.data.l[2]);
          }
        }
        return icon.has_value();
      },
      limit);
  return icon;
}

void XEmbedManager::embed(XWindow icon) {
  XResizeWindow(display_, window_, 32, 32);
  XMapWindow(display_, window_);
  // Must come before the reparenting: if this connection closes, the server moves a window in the
  // save set back out instead of destroying it along with the tray window.
  XAddToSaveSet(display_, icon);
  XReparentWindow(display_, icon, window_, 0, 0);
  XResizeWindow(display_, icon, 32, 32);
  XMapWindow(display_, icon);
  // XEMBED_EMBEDDED_NOTIFY (0), protocol version 0.
  send_client_message(display_, icon, "_XEMBED", {CurrentTime, 0, 0, static_cast<long>(window_)});
  // Waits until the server has processed the requests, so the icon is in place for a click that
  // follows.
  XSync(display_, False);
}

void XEmbedManager::click(XWindow icon, unsigned int button) {
  // Through the server's input, as a person's mouse: GTK reads the pointer through XInput 2 and
  // never sees core events sent by another client.
  // The tray stays above whatever else the program has mapped meanwhile.
  XRaiseWindow(display_, window_);
  int x = 0, y = 0;
  Window child = 0;
  // Turns the middle of the 32 by 32 icon into root coordinates: with its origin at (100, 50), the
  // pointer goes to (116, 66).
  XTranslateCoordinates(display_, icon, DefaultRootWindow(display_), 16, 16, &x, &y, &child);
  // The last argument of the XTest calls is a delay, so CurrentTime, which is 0, means at once.
  // The motion comes first because the button events land wherever the pointer is.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

bool XEmbedManager::wants_map(XWindow icon) {
  // The icon's window may already be gone, and Xlib's default handler would end the process on the
  // resulting error. With this one the read just fails and the answer is false.
  XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  const Atom info = XInternAtom(display_, "_XEMBED_INFO", False);
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, rest = 0;
  unsigned char* data = nullptr;
  bool mapped = false;
  // The property holds the protocol version and the flags; bit 0 is XEMBED_MAPPED.
  if (XGetWindowProperty(display_, icon, info, 0, 2, False, info, &actual, &format, &items, &rest,
                         &data) == Success &&
      data != nullptr) {
    // Xlib returns format 32 data as an array of long, even where long has 64 bits. Values of {0,
    // 1} give true, {0, 0} false; a missing property has no items and also gives false.
    if (format == 32 && items == 2) mapped = (reinterpret_cast<const long*>(data)[1] & 1) != 0;
    XFree(data);
  }
  // Errors still on their way must arrive before the previous handler, which is process-wide, is
  // put back.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return mapped;
}

}  // namespace orvanta::app_test
