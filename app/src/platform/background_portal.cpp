/*
 * Asks the desktop portal for start at login over D-Bus and blocks the calling thread until it has
 * an outcome. The method call returns only the path of a request object; the decision arrives
 * later as a Response signal on that path. So each request subscribes its handlers, makes the
 * call, then iterates a private main context until a handler has filled the Waiting that they
 * share. Losing the portal's bus name or the connection ends the wait as well, with an error text
 * in place of an answer.
 */
#include "background_portal.h"

#include <atomic>
#include <optional>

#include <fmt/format.h>
#include <gio/gio.h>

namespace orvanta {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kReason = "Orvanta beim Anmelden starten";

// "{message} (0x{code})", the form of the system's failure texts.
std::string error_text(GError* error) {
  // GDBus puts the remote error's D-Bus name in front of the message; stripping it leaves just the
  // portal's own text.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text =
      fmt::format("{} (0x{:08X})", error->message, static_cast<std::uint32_t>(error->code));
  // Takes over the error: the caller's pointer is dead after this call.
  g_error_free(error);
  return text;
}

// The object path of a request made by this connection with `token`, as the portal derives it.
std::string request_path(GDBusConnection* connection, const std::string& token) {
  // The bus gives a unique name such as ":1.42". With the token "orvanta1" the path becomes
  // "/org/freedesktop/portal/desktop/request/1_42/orvanta1", since an object path may hold neither
  // a colon nor a dot.
  std::string sender = g_dbus_connection_get_unique_name(connection);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

// One request's wait: filled by the signal handlers on the private context.
struct Waiting {
  std::optional<BackgroundPortal::Answer> answer;
  bool portal_gone = false;
};

// Runs inside g_main_context_iteration on the requesting thread, so Waiting needs no lock.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  guint32 response = 2;
  GVariant* results = nullptr;
  // "@a{sv}" hands out a new reference to the dictionary, which is why it is released below.
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  BackgroundPortal::Answer answer{.response = response, .autostart = false};
  gboolean autostart = FALSE;
  // A missing "autostart", or one that is not a boolean, leaves the answer at false.
  if (g_variant_lookup(results, "autostart", "b", &autostart)) answer.autostart = autostart;
  g_variant_unref(results);
  waiting->answer = answer;
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
  const gchar* new_owner = nullptr;
  // "&s" lends the string from the signal's parameters, so nothing is freed here. An empty new
  // owner means that nobody holds the portal's name any more.
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (new_owner == nullptr || new_owner[0] == '\0') static_cast<Waiting*>(data)->portal_gone = true;
}

class GioBackgroundPortal final : public BackgroundPortal {
 public:
  explicit GioBackgroundPortal(std::string bus_address) : bus_address_(std::move(bus_address)) {}

  std::expected<Answer, std::string> request_background(
      bool autostart, const std::vector<std::string>& command_line) override {
    // With a context of its own, the wait dispatches just this request's signals and none of the
    // caller's other sources.
    GMainContext* context = g_main_context_new();
    // Signal handlers run on the context that is the thread's default when they are subscribed.
    g_main_context_push_thread_default(context);
    auto result = request_on_context(context, autostart, command_line);
    // Every return path of request_on_context comes back through here, which keeps push and pop
    // paired.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
  }

 private:
  // Both branches give the caller a reference to release. The message-bus flag makes GDBus
  // register with the bus, which assigns the unique name that request_path needs.
  GDBusConnection* connect(GError** error) const {
    if (bus_address_.empty()) return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    return g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
  }

  std::expected<Answer, std::string> request_on_context(
      GMainContext* context, bool autostart, const std::vector<std::string>& command_line) {
    GError* error = nullptr;
    GDBusConnection* connection = connect(&error);
    if (connection == nullptr) return std::unexpected(error_text(error));

    // Shared by all instances and atomic: the session connection is shared within the process, so
    // two requests with the same token would listen on the same path.
    static std::atomic<unsigned> serial{0};
    const std::string token = fmt::format("orvanta{}", ++serial);
    std::string handle = request_path(connection, token);
    Waiting waiting;
    // Subscribed before the call, so that an answer sent at once is not missed.
    guint response_id = g_dbus_connection_signal_subscribe(
        connection, kPortalName, "org.freedesktop.portal.Request", "Response", handle.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &waiting, nullptr);
    // The name passed as the first-argument filter restricts this to ownership changes of the
    // portal's name.
    const guint owner_id = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed, &waiting,
        nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kReason));
    g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(autostart));
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& argument : command_line) {
      g_variant_builder_add(&arguments, "s", argument.c_str());
    }
    // Ending the inner builder hands its array to the options. The outer builder is in turn used
    // up by the "a{sv}" of the call below, so neither needs clearing.
    g_variant_builder_add(&options, "{sv}", "commandline", g_variant_builder_end(&arguments));
    g_variant_builder_add(&options, "{sv}", "dbus-activatable", g_variant_new_boolean(FALSE));

    // The default timeout (-1) covers only the return of the request path, not the time the user
    // takes to decide.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kPortalName, kPortalPath, "org.freedesktop.portal.Background",
        "RequestBackground", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    std::expected<Answer, std::string> result = std::unexpected(std::string());
    if (reply == nullptr) {
      result = std::unexpected(error_text(error));
    } else {
      const gchar* returned = nullptr;
      g_variant_get(reply, "(&o)", &returned);
      // The returned string belongs to the reply, so it is copied into the handle before the reply
      // is released.
      if (handle != returned) {
        // A portal older than the handle-token rule names another path; its answer goes there.
        handle = returned;
        g_dbus_connection_signal_unsubscribe(connection, response_id);
        response_id = g_dbus_connection_signal_subscribe(
            connection, kPortalName, "org.freedesktop.portal.Request", "Response", handle.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &waiting, nullptr);
      }
      g_variant_unref(reply);
      // Each blocking turn may dispatch something else, hence the fresh test of all three
      // conditions.
      while (!waiting.answer && !waiting.portal_gone && !g_dbus_connection_is_closed(connection)) {
        g_main_context_iteration(context, TRUE);
      }
      // An answer counts even if the portal has left the bus in the meantime.
      if (waiting.answer) {
        result = *waiting.answer;
      } else {
        result = std::unexpected(std::string("Das Portal hat nicht geantwortet"));
      }
    }
    // Both handlers hold the address of the local Waiting, so they have to go before this function
    // returns.
    g_dbus_connection_signal_unsubscribe(connection, response_id);
    g_dbus_connection_signal_unsubscribe(connection, owner_id);
    // Pending idle callbacks of the subscriptions hold the context; let them run out here.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_object_unref(connection);
    return result;
  }

  std::string bus_address_;
};

}  // namespace

// Nothing is connected here; each request opens or fetches its own connection, so an unreachable
// bus shows up as that request's error.
std::unique_ptr<BackgroundPortal> make_background_portal(std::string bus_address) {
  return std::make_unique<GioBackgroundPortal>(std::move(bus_address));
}

}  // namespace orvanta
