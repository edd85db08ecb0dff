/*
 * Puts a tray icon on the session bus and keeps track of whether a host shows it. create exports
 * the object, requests the bus name and looks for the watcher; from there the main loop's
 * callbacks drive everything. The name and the watcher arrive in either order, the second one
 * sends the registration, its answer leads to the question about a host, and that answer reaches
 * the owner through tell. Replies and signals count only if they belong to the watcher named in
 * watcher_owner_. Clicks and property reads come in separately and need just events_ and spec_.
 */
#include "status_notifier_item.h"

#include <unistd.h>

namespace orvanta {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Must equal the interface name in kItemXml, which item_interface looks up by it.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)XML";

GDBusInterfaceInfo* item_interface() {
  // Parsed once and kept for the life of the process, as GDBus keeps what it registers.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // Points into the node, so callers release nothing. A failed parse is kept as null too and not
  // tried again.
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// The element type is spelled out because an empty array has no child to take it from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The pixels are copied into the variant. Each floating value is taken over by the one built
// around it, so only the outermost is left for the caller to hand on.
GVariant* pixmaps(const SniPixmap& image) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(),
                                              image.argb.size(), sizeof(std::uint8_t));
  GVariant* one = g_variant_new("(ii@ay)", image.width, image.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

// A call to the watcher in flight, with the watcher it was sent to: an answer from a watcher that
// has since gone says nothing about the current one.
struct WatcherCall {
  StatusNotifierItem* item;
  std::string owner;
};

}  // namespace

// Reorders the bytes and drops row padding. An RGBA pixel 10, 20, 30, 40 becomes 40, 10, 20, 30;
// an RGB pixel 10, 20, 30 becomes 255, 10, 20, 30. With three RGB pixels per row and a rowstride
// of 12, row 1 starts at byte 12 and its last pixel at 12 + 2 * 3 = 18, while the 3 bytes after
// the 9 used in each row are skipped.
SniPixmap sni_pixmap(const std::uint8_t* pixels, int width, int height, int rowstride,
                     bool has_alpha) {
  SniPixmap out{.width = width, .height = height, .argb = {}};
  out.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const int channels = has_alpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowstride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      out.argb.insert(out.argb.end(), {has_alpha ? p[3] : std::uint8_t{255}, p[0], p[1], p[2]});
    }
  }
  return out;
}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(GDBusConnection* connection,
                                                               StatusNotifierItemSpec spec,
                                                               StatusNotifierItemEvents events,
                                                               std::string& error) {
  GDBusInterfaceInfo* interface = item_interface();
  if (interface == nullptr) {
    error = "Beschreibung des Tray-Symbols unlesbar";
    return nullptr;
  }
  // The callbacks below get this raw pointer. It stays valid until the destructor, which undoes
  // each registration; an early return destroys the item with the ids still 0.
  std::unique_ptr<StatusNotifierItem> item(
      new StatusNotifierItem(connection, std::move(spec), std::move(events)));
  static const GDBusInterfaceVTable kVTable = {.method_call = on_method_call,
                                               .get_property = on_get_property,
                                               .set_property = nullptr,
                                               .padding = {}};
  GError* failure = nullptr;
  // The object goes out before the name is requested, so whoever sees the name finds the item
  // behind it.
  item->object_id_ = g_dbus_connection_register_object(connection, kItemPath, interface, &kVTable,
                                                       item.get(), nullptr, &failure);
  if (item->object_id_ == 0) {
    error = failure != nullptr ? failure->message : "Tray-Symbol kann nicht angelegt werden";
    g_clear_error(&failure);
    return nullptr;
  }
  item->name_id_ =
      g_bus_own_name_on_connection(connection, item->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   on_name_acquired, nullptr, item.get(), nullptr);
  // Subscribed before the watcher is looked for, so that no host's coming or going falls between
  // the registration and the question that follows it.
  item->signal_id_ = g_dbus_connection_signal_subscribe(
      connection, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_watcher_signal, item.get(), nullptr);
  item->watch_id_ =
      g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
  return item;
}

// The bus name for process 4321 is "org.kde.StatusNotifierItem-4321-1". The last number and
// kItemPath are fixed, so a connection has room for one item at a time.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, StatusNotifierItemSpec spec,
                                       StatusNotifierItemEvents events)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      spec_(std::move(spec)),
      events_(std::move(events)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancellable_(g_cancellable_new()) {}

// Cancels first: calls in flight still run their callbacks later, and these then see the cancelled
// error, free their WatcherCall and leave the item alone. An id of 0 marks a step that create did
// not complete.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (signal_id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, signal_id_);
  if (name_id_ != 0) g_bus_unown_name(name_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(connection_, object_id_);
  g_object_unref(connection_);
}

// Called when the name is acquired and when a watcher appears. If the watcher :1.5 is found first,
// that call returns here with the name still missing, and on_name_acquired sends later. The
// WatcherCall passes to on_registered, which runs on failure too.
void StatusNotifierItem::register_with_watcher() {
  // Both the name and a watcher are needed; whichever comes second sends the registration.
  if (!name_owned_ || watcher_owner_.empty()) return;
  // Sent to the watcher's unique name, so that the answer belongs to this owner.
  g_dbus_connection_call(connection_, watcher_owner_.c_str(), kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_, on_registered,
                         new WatcherCall{this, watcher_owner_});
}

// A host signal that comes before the registration is answered is dropped here without loss, since
// on_registered asks afterwards and gets the state of that moment.
void StatusNotifierItem::ask_for_host() {
  if (!registered_) return;  // the registration's answer asks
  g_dbus_connection_call(connection_, watcher_owner_.c_str(), kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
                         on_host_answer, new WatcherCall{this, watcher_owner_});
}

void StatusNotifierItem::tell(bool shown) {
  // Set before the callback, so that asking_watcher is already false inside it. Unchanged answers
  // are passed on too.
  answered_ = true;
  if (events_.host_changed) events_.host_changed(shown);
}

// The answers of a watcher that has gone, or to an item that is gone, are dropped; the ones of
// the current watcher arrive in the order they were asked.
void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WatcherCall> call(static_cast<WatcherCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  // Has to come before call->item is followed: cancellation comes from the destructor, so the item
  // may be gone.
  if (cancelled) return;
  StatusNotifierItem& self = *call->item;
  // If the watcher went from :1.5 to :1.9 meanwhile, a late answer from :1.5 must not mark the
  // item as taken by :1.9.
  if (call->owner != self.watcher_owner_) return;
  // Only success counts; a refusal and a timeout both end as not shown.
  self.registered_ = reply != nullptr;
  if (self.registered_) {
    self.ask_for_host();
  } else {
    self.tell(false);
  }
}

void StatusNotifierItem::on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WatcherCall> call(static_cast<WatcherCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return;
  // Stays false when the call failed, so an error is reported like a missing host.
  bool host = false;
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A watcher that cannot say counts as one without a host: the item is shown only where a
    // host is known to be.
    host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  StatusNotifierItem& self = *call->item;
  if (call->owner != self.watcher_owner_) return;
  self.tell(host);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                           const gchar*, const gchar* signal, GVariant*,
                                           gpointer data) {
  auto& self = *static_cast<StatusNotifierItem*>(data);
  // The subscription names no sender, so signals from elsewhere are sorted out here; without a
  // watcher the owner is empty and nothing matches.
  if (sender == nullptr || self.watcher_owner_ != sender) return;
  const std::string name = signal;
  // Another host may remain when one leaves: the watcher's own answer decides either way.
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
    self.ask_for_host();
  }
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto& self = *static_cast<StatusNotifierItem*>(data);
  self.name_owned_ = true;
  self.register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                             gpointer data) {
  auto& self = *static_cast<StatusNotifierItem*>(data);
  // The unique name, such as :1.9, and not kWatcherName; it differs for each owner, which the
  // comparisons rely on.
  self.watcher_owner_ = owner;
  // A new watcher has not taken the item yet. Both flags are reset before registering, so that
  // asking_watcher is true again until this one answers.
  self.registered_ = false;
  self.answered_ = false;
  self.register_with_watcher();
}

// Also runs at the start when no watcher is on the bus, so the owner hears false in that case too.
// Emptying watcher_owner_ makes outstanding answers fail the owner comparison.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& self = *static_cast<StatusNotifierItem*>(data);
  self.watcher_owner_.clear();
  self.registered_ = false;
  self.tell(false);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<StatusNotifierItem*>(data);
  // None of the declared methods returns anything, so the one empty reply fits them all, Scroll
  // included.
  const std::string name = method;
  // Answered first: the handlers may run a nested loop (a menu), and the host waits for nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    if (self.events_.activate) self.events_.activate();
  } else if (name == "SecondaryActivate") {
    if (self.events_.secondary_activate) self.events_.secondary_activate();
  } else if (name == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (self.events_.context_menu) self.events_.context_menu(x, y);
  }
  // Scroll: the item has nothing to scroll through.
}

// Values come from spec_ or are constants, so none changes during the item's life and the declared
// change signals are not emitted. The final return is a string: a property of another type added
// to kItemXml needs its own branch before it.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError**,
                                              gpointer data) {
  const auto& self = *static_cast<StatusNotifierItem*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self.spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(self.spec_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(self.spec_.icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self.spec_.title.c_str(), "");
  }
  // A left click is the item's own: the host activates it instead of opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(self.spec_.menu_path.c_str());
  // The names of themed icons and the movie: none, the image travels as pixels.
  return g_variant_new_string("");
}

}  // namespace orvanta
