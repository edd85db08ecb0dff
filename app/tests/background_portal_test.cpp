// The portal client over a real D-Bus: a private bus daemon (GTestDBus) and, on its own thread
// and connection, a stand-in for the desktop portal that answers RequestBackground the way
// xdg-desktop-portal does: the request's object path first, the Response signal on it after.
#include "background_portal.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Background">
    <method name="RequestBackground">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

// What the stand-in does with a request.
struct Behaviour {
  // kAnswer returns the handle and sends the Response; kRefuseCall returns a D-Bus error instead
  // of a handle; kLeaveBus returns the handle, then releases the name with no Response, so the
  // client is left waiting on a portal that is gone.
  enum class Kind { kAnswer, kRefuseCall, kLeaveBus } kind = Kind::kAnswer;
  std::uint32_t response = 0;
  // What the portal grants, sent in the Response whatever the request asked for.
  bool autostart = true;
};

// What it received.
struct Received {
  std::string parent_window;
  // Empty when the option was missing or no boolean, which a plain `false` could not tell apart.
  std::optional<bool> autostart;
  std::vector<std::string> command_line;
  std::string reason;
  std::string handle;
};

// One thread runs the loop, the connection and the handler. The test's thread reads `received_`
// under the mutex and touches the loop only through an idle source.
class PortalStandIn {
 public:
  PortalStandIn(std::string address, Behaviour behaviour)
      : address_(std::move(address)), behaviour_(behaviour) {
    // Started in the body, not in the initialiser list, because run() uses members declared after
    // `thread_`, such as the mutex and `ready_`, which must exist first.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The predicate covers a notify that came before this wait. Once it holds, `loop_` and
    // `owned_` have been written too.
    changed_.wait(lock, [this] { return ready_; });
  }
  ~PortalStandIn() {
    // Quit from inside the loop, so that a quit cannot come before the loop runs.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    // The join comes before the unref, because run() uses the context until its last line.
    thread_.join();
    g_main_context_unref(context_);
  }

  // Needs no lock: `owned_` is written before `ready_` and not changed later. It stays true even
  // after kLeaveBus has released the name.
  bool owns_name() const { return owned_; }
  std::optional<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    GMainContext* context = context_;
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered. Without this push they would go to the global default context, which no loop
    // here runs.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&PortalStandIn::on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so whoever sees the name on the bus also finds the
    // object.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                      info->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      // With flags 0 a request for a name that is taken is queued and answered with another
      // number, so `owned_` stays false, as it does when the call fails.
      owned_ = result == 1;  // primary owner
      g_variant_unref(reply);
    }
    {
      // Set under the mutex, so the constructor cannot miss it between its check and its wait.
      // Calls that arrive before the loop runs wait in the context.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
  }

  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<PortalStandIn*>(data);
    Received got;
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    // `&s` borrows the text from `parameters`, while `@a{sv}` hands over a reference that must be
    // released below.
    g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
    got.parent_window = parent;
    gboolean autostart = FALSE;
    if (g_variant_lookup(options, "autostart", "b", &autostart)) got.autostart = autostart;
    const gchar* text = nullptr;
    if (g_variant_lookup(options, "reason", "&s", &text)) got.reason = text;
    std::string token;
    if (g_variant_lookup(options, "handle_token", "&s", &text)) token = text;
    if (GVariant* line = g_variant_lookup_value(options, "commandline", G_VARIANT_TYPE("as"))) {
      gsize n = 0;
      const gchar** strings = g_variant_get_strv(line, &n);
      for (gsize i = 0; i < n; ++i) got.command_line.emplace_back(strings[i]);
      // Frees just the array: the strings belong to `line`, which is why they were copied first.
      g_free(strings);
      g_variant_unref(line);
    }
    g_variant_unref(options);

    // The portal's rule for request paths: sender ":1.5" with token "t7" gives
    // ".../request/1_5/t7". A client can work out the same path and subscribe before it calls.
    std::string unique = sender + 1;  // without the leading ':'
    for (char& c : unique) {
      if (c == '.') c = '_';
    }
    got.handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    {
      // Stored before any reply goes out, so a test finds the request as soon as the client's call
      // returns.
      std::lock_guard lock(self->mutex_);
      self->received_ = got;
    }

    const Behaviour& b = self->behaviour_;
    if (b.kind == Behaviour::Kind::kRefuseCall) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied", "Nicht erlaubt");
      return;
    }
    // Sent before the signal on the same connection, so the client gets the handle first.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", got.handle.c_str()));
    if (b.kind == Behaviour::Kind::kLeaveBus) {
      // Releases the name but keeps the connection, so the reply above still gets through.
      // Blocking here is no deadlock, since GDBus reads replies on a worker thread of its own.
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "ReleaseName",
                                  g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "background", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&results, "{sv}", "autostart", g_variant_new_boolean(b.autostart));
    // Addressed to `sender`, so it is no broadcast. Building the tuple also consumes `results`,
    // which therefore needs no clearing.
    g_dbus_connection_emit_signal(connection, sender, got.handle.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", b.response, &results), nullptr);
  }

  std::string address_;
  Behaviour behaviour_;
  GMainContext* context_ = g_main_context_new();
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::optional<Received> received_;
};

class BackgroundPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    ASSERT_FALSE(address_.empty()) << "no private D-Bus daemon";
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;
};

const std::vector<std::string> kCommandLine{"/app/bin/orvanta", "--hidden"};

TEST_F(BackgroundPortalTest, AnswersComeBackFromTheResponseSignal) {
  struct Case {
    bool autostart;
    Behaviour behaviour;
    BackgroundPortal::Answer answer;
  };
  // The second case asks for true and is granted false with response 0: the answer must carry what
  // was granted, not what was asked.
  const Case cases[] = {
      {true, {.response = 0, .autostart = true}, {0, true}},
      {true, {.response = 0, .autostart = false}, {0, false}},
      {true, {.response = 1, .autostart = false}, {1, false}},
      {false, {.response = 0, .autostart = false}, {0, false}},
  };
  for (const auto& c : cases) {
    PortalStandIn portal(address_, c.behaviour);
    ASSERT_TRUE(portal.owns_name());
    const auto answer =
        make_background_portal(address_)->request_background(c.autostart, kCommandLine);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    const auto got = portal.received();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->autostart, c.autostart);
    EXPECT_EQ(got->command_line, kCommandLine);
    EXPECT_EQ(got->parent_window, "");
    EXPECT_FALSE(got->reason.empty());
  }
}

TEST_F(BackgroundPortalTest, TwoRequestsInARowUseTheirOwnHandles) {
  PortalStandIn portal(address_, {});
  auto client = make_background_portal(address_);
  ASSERT_TRUE(client->request_background(true, kCommandLine).has_value());
  // Copied now, because the next request overwrites `received_`.
  const std::string first = portal.received()->handle;
  ASSERT_TRUE(client->request_background(false, kCommandLine).has_value());
  EXPECT_NE(portal.received()->handle, first);
}

TEST_F(BackgroundPortalTest, FailuresAreTexts) {
  {
    // Nobody owns the portal's name.
    const auto answer = make_background_portal(address_)->request_background(true, kCommandLine);
    ASSERT_FALSE(answer.has_value());
    // Looks for the start of a hexadecimal code and leaves the bus's own wording open.
    EXPECT_NE(answer.error().find("(0x"), std::string::npos) << answer.error();
  }
  {
    PortalStandIn portal(address_, {.kind = Behaviour::Kind::kRefuseCall});
    const auto answer = make_background_portal(address_)->request_background(true, kCommandLine);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("Nicht erlaubt"), std::string::npos) << answer.error();
  }
  {
    PortalStandIn portal(address_, {.kind = Behaviour::Kind::kLeaveBus});
    const auto answer = make_background_portal(address_)->request_background(true, kCommandLine);
    EXPECT_EQ(answer, std::unexpected(std::string("Das Portal hat nicht geantwortet")));
  }
  EXPECT_FALSE(make_background_portal("unix:path=/nonexistent/bus")
                   ->request_background(true, kCommandLine)
                   .has_value());
}

}  // namespace
}  // namespace orvanta
