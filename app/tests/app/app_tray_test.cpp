// The real program's tray, launcher actions and starts, as a desktop meets them: a stand-in
// StatusNotifierWatcher and host on the test's session bus, an XEmbed tray manager on its display,
// and the desktop entry's actions run as a launcher runs them. Run by with_display.sh.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>

#include "app_harness.h"
#include "devnet/devnet.h"
#include "program_test.h"
#include "tray_host.h"
#include "tray_menu.h"

namespace orvanta::app_test {
namespace {

namespace fs = std::filesystem;

class Tray : public ProgramTest {
 protected:
  Tray() : ProgramTest("tray", "orvanta-tray-", devnet::Options{.ledger_length = 50}) {}

  // The one item that registered with `watcher`; empty when none did in time.
  static std::string registered_item(StandInWatcher& watcher) {
    wait_until([&] { return !watcher.registered().empty(); });
    const auto items = watcher.registered();
    return items.size() == 1 ? items[0] : std::string();
  }

  // Quits through the application's action and waits until its name has left the bus.
  static void quit(Bus& bus) {
    bus.activate("quit");
    EXPECT_TRUE(wait_until([&] { return bus.actions().empty(); }));
  }

  // The icon that asked `manager` to dock, taken into the tray and shown there; none when no icon
  // asked in time.
  static std::optional<XWindow> docked_icon(XEmbedManager& manager) {
    const std::optional<XWindow> icon = manager.wait_dock_request(30s);
    if (!icon) return icon;
    manager.embed(*icon);
    EXPECT_TRUE(wait_until([&] { return manager.wants_map(*icon); }));
    return icon;
  }

  // Clicks `button` on the docked icon until `happened`. A click that reaches the icon before it
  // has taken its place in the tray is lost, as it would be for a person, who clicks again: so
  // does the test, a few seconds apart.
  static bool click_until(XEmbedManager& manager, XWindow icon, unsigned int button,
                          const std::function<bool()>& happened) {
    return wait_until([&] {
      manager.click(icon, button);
      return wait_until(happened, 3s);
    });
  }

  // A left click on the docked icon shows the hidden window and no menu; the window is closed
  // again afterwards.
  static void left_click_opens_the_window(XEmbedManager& manager, XWindow icon, XScreen& display,
                                          Child& app) {
    std::optional<XWindow> window;
    EXPECT_TRUE(click_until(manager, icon, 1, [&] {
      window = display.main_window();
      return window && display.viewable(*window);
    })) << app.log();
    EXPECT_FALSE(display.popup_menu_shown());
    ASSERT_TRUE(window);
    display.request_close(*window);
    EXPECT_TRUE(wait_until([&] { return !display.viewable(*window); }));
  }
};

// What the program logs when no tray at all shows its icon.
constexpr const char* kNoTrayLine = "Kein Tray vorhanden, das Tray-Symbol wird nicht angezeigt";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The tray image as the item protocol wants it, from the PNG the build carries in the program.
std::vector<std::uint8_t> expected_argb() {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(ORVANTA_TRAY_PNG, nullptr);
  if (image == nullptr) return {};
  std::vector<std::uint8_t> out;
  const int channels = gdk_pixbuf_get_n_channels(image);
  const guint8* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
      const guint8* p = pixels + y * gdk_pixbuf_get_rowstride(image) + x * channels;
      out.insert(out.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  g_object_unref(image);
  return out;
}

TEST_F(Tray, ItemRegistersWithTheWatcherAndDescribesItself) {
  StandInWatcher watcher;
  Bus bus;
  auto app = start({}, "app.log");
  const std::string service = registered_item(watcher);
  ASSERT_EQ(service, "org.kde.StatusNotifierItem-" + std::to_string(app->pid()) + "-1")
      << app->log();

  TrayHost host(service);
  const std::pair<const char*, const char*> texts[] = {
      {"Id", "tray"},       {"Title", "Orvanta"}, {"Category", "ApplicationStatus"},
      {"Status", "Active"}, {"Menu", "/MenuBar"},
  };
  for (const auto& [name, value] : texts) EXPECT_EQ(host.string_property(name), value) << name;

  // A left click activates the item instead of opening its menu.
  GVariant* is_menu = host.property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(is_menu, G_VARIANT_TYPE_BOOLEAN));
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* tooltip = host.property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(tooltip, G_VARIANT_TYPE("(sa(iiay)ss)")));
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Orvanta");
  g_variant_unref(tooltip);

  // The image itself travels, 32 × 32, alpha first in each pixel, so no host needs a file.
  GVariant* icon = host.property("IconPixmap");
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(icon, G_VARIANT_TYPE("a(iiay)")));
  ASSERT_EQ(g_variant_n_children(icon), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(icon, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(bytes, &size, sizeof(std::uint8_t)));
  const std::vector<std::uint8_t> argb(data, data + size);
  const std::vector<std::uint8_t> want = expected_argb();
  ASSERT_EQ(want.size(), 32u * 32u * 4u);
  EXPECT_EQ(argb, want);
  g_variant_unref(bytes);
  g_variant_unref(icon);

  quit(bus);
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(Tray, ActivateShowsTheHiddenWindowFocusedAndOnlyTheContextMenuOpensTheMenu) {
  StandInWatcher watcher;
  Bus bus;
  XScreen display;
  auto app = start({"--hidden"}, "app.log");
  const std::string service = registered_item(watcher);
  ASSERT_FALSE(service.empty()) << app->log();
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  const auto hidden = display.main_window();
  EXPECT_FALSE(hidden && display.viewable(*hidden));

  TrayHost host(service);
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(host.call(method, 1200, 10));
    std::optional<XWindow> window;
    EXPECT_TRUE(wait_until([&] {
      window = display.main_window();
      return window && display.viewable(*window) && display.has_input_focus(*window);
    })) << app->log();
    EXPECT_FALSE(display.popup_menu_shown());
    ASSERT_TRUE(window);
    display.request_close(*window);
    ASSERT_TRUE(wait_until([&] { return !display.viewable(*window); }));
  }

  // A host that does not draw menus itself asks the item to show its own.
  ASSERT_TRUE(host.call("ContextMenu", 1200, 10));
  EXPECT_TRUE(wait_until([&] { return display.popup_menu_shown(); }));
  EXPECT_TRUE(app->running());

  quit(bus);
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(Tray, MenuHasTheThreeItemsInBothLanguagesAndItsQuitEndsWithStatus0) {
  struct Case {
    const char* lang;
    TrayLanguage language;
  } cases[] = {{"de_DE.UTF-8", TrayLanguage::kGerman}, {"en_US.UTF-8", TrayLanguage::kEnglish}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    StandInWatcher watcher;
    auto app = start({}, std::string(c.lang) + ".log", {{"LANG", c.lang}});
    const std::string service = registered_item(watcher);
    ASSERT_FALSE(service.empty()) << app->log();
    TrayHost host(service);
    std::vector<MenuEntry> menu;
    ASSERT_TRUE(wait_until([&] {
      menu = host.menu();
      return !menu.empty();
    })) << app->log();

    const auto items = tray_menu_items(c.language);
    ASSERT_EQ(menu.size(), items.size());
    std::set<std::int32_t> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(menu[i].label, items[i].label) << i;
      EXPECT_EQ(menu[i].type, "") << i;  // items, no separators
      EXPECT_TRUE(menu[i].enabled) << i;
      EXPECT_TRUE(menu[i].visible) << i;
      ids.insert(menu[i].id);
    }
    EXPECT_EQ(ids.size(), items.size());

    ASSERT_TRUE(host.click(menu[2].id));
    EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
  }
}

std::string node_state(WebDriver& driver) {
  const nlohmann::json status = invoke(driver, "'status'");
  return status.contains("ok") ? status["ok"]["state"].get<std::string>() : status.dump();
}

TEST_F(Tray, MenuPauseFollowsTheStateTextAndOpenShowsTheWindow) {
  StandInWatcher watcher;
  ::setenv("ORVANTA_TEST_AUTOMATION", "1", 1);
  WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver.log");
  ASSERT_TRUE(driver.has_session()) << driver.error();
  const std::string service = registered_item(watcher);
  ASSERT_FALSE(service.empty());
  TrayHost host(service);
  const std::vector<MenuEntry> menu = host.menu();
  ASSERT_EQ(menu.size(), 3u);

  EXPECT_EQ(node_state(driver), "not_connected");
  ASSERT_TRUE(host.click(menu[1].id));
  EXPECT_TRUE(wait_until([&] { return node_state(driver) == "paused"; }));
  ASSERT_TRUE(host.click(menu[1].id));
  EXPECT_TRUE(wait_until([&] { return node_state(driver) == "not_connected"; }));

  XScreen display;
  const auto window = display.main_window();
  ASSERT_TRUE(window);
  display.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return !display.viewable(*window); }));
  ASSERT_TRUE(host.click(menu[0].id));
  EXPECT_TRUE(wait_until([&] { return display.viewable(*window); }));

  // Gone before the next test of this process starts one of its own.
  Bus bus;
  quit(bus);
}

TEST_F(Tray, AWatcherThatStartsLaterOrRestartsGetsTheItem) {
  Bus bus;
  auto app = start({}, "app.log");
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(app->pid()) + "-1";
  {
    StandInWatcher first;
    EXPECT_EQ(registered_item(first), name) << app->log();
  }
  // The first host has ended and a new one owns the watcher's name.
  StandInWatcher second;
  EXPECT_EQ(registered_item(second), name) << app->log();
  EXPECT_TRUE(TrayHost(name).call("Activate"));

  quit(bus);
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(Tray, WithoutAWatcherAnXEmbedTrayGetsTheIconUntilAWatcherComes) {
  XEmbedManager manager;
  Bus bus;
  XScreen display;
  auto app = start({"--hidden"}, "app.log");
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  const std::optional<XWindow> icon = manager.wait_dock_request(30s);
  ASSERT_TRUE(icon) << app->log();
  manager.embed(*icon);
  EXPECT_TRUE(wait_until([&] { return manager.wants_map(*icon); }));

  // The left button opens the window and not the menu; the right one opens the menu.
  std::optional<XWindow> window;
  EXPECT_TRUE(click_until(manager, *icon, 1, [&] {
    window = display.main_window();
    return window && display.viewable(*window);
  })) << app->log();
  EXPECT_FALSE(display.popup_menu_shown());
  EXPECT_TRUE(click_until(manager, *icon, 3, [&] { return display.popup_menu_shown(); }))
      << app->log();

  // A tray host that starts later takes the item, and the stand-in leaves the XEmbed tray, so no
  // desktop shows the icon twice.
  StandInWatcher watcher;
  EXPECT_FALSE(registered_item(watcher).empty()) << app->log();
  EXPECT_TRUE(wait_until([&] { return !manager.wants_map(*icon); }));

  quit(bus);
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(Tray, AnXEmbedTrayThatStartsAfterTheProgramGetsTheIconAlsoWhenItComesBack) {
  Bus bus;
  XScreen display;
  auto app = start({"--hidden"}, "app.log");
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  // No tray at all: the log says how the window is reached, once, also when a watcher with no
  // host behind it comes and goes.
  ASSERT_TRUE(wait_until([&] { return app->log().find(kNoTrayLine) != std::string::npos; }))
      << app->log();
  {
    StandInWatcher hostless(false);
    EXPECT_FALSE(registered_item(hostless).empty()) << app->log();
    EXPECT_TRUE(wait_until([&] { return hostless.host_questions() > 0; })) << app->log();
  }

  // The tray that starts later, and once more after it has ended, as a panel that restarts.
  for (const char* round : {"first tray", "tray after a restart"}) {
    SCOPED_TRACE(round);
    XEmbedManager manager;
    const std::optional<XWindow> icon = docked_icon(manager);
    ASSERT_TRUE(icon) << app->log();
    left_click_opens_the_window(manager, *icon, display, *app);
  }
  EXPECT_EQ(occurrences(app->log(), kNoTrayLine), 1u) << app->log();

  quit(bus);
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(Tray, AWatcherWithoutAHostLeavesTheIconToTheXEmbedTrayUntilAHostRegisters) {
  struct Case {
    const char* name;
    bool tray_first;
  } cases[] = {{"tray before the program", true}, {"tray after the program", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInWatcher watcher(false);
    Bus bus;
    XScreen display;
    std::optional<XEmbedManager> manager;
    if (c.tray_first) manager.emplace();
    auto app = start({"--hidden"}, std::string(c.name) + ".log");
    ASSERT_FALSE(registered_item(watcher).empty()) << app->log();
    if (!manager) {
      // The program has found no tray before this one starts.
      ASSERT_TRUE(wait_until([&] { return app->log().find(kNoTrayLine) != std::string::npos; }))
          << app->log();
      manager.emplace();
    }
    const std::optional<XWindow> icon = docked_icon(*manager);
    ASSERT_TRUE(icon) << app->log();
    left_click_opens_the_window(*manager, *icon, display, *app);

    // A host that registers takes the icon and the stand-in leaves the XEmbed tray; when the host
    // leaves again, the stand-in docks once more (in a window of its own making).
    watcher.set_host(true);
    EXPECT_TRUE(wait_until([&] { return !manager->wants_map(*icon); })) << app->log();
    watcher.set_host(false);
    const std::optional<XWindow> again = docked_icon(*manager);
    ASSERT_TRUE(again) << app->log();
    left_click_opens_the_window(*manager, *again, display, *app);
    // With an XEmbed tray on the display from the start, there was always a tray to show the icon.
    EXPECT_EQ(occurrences(app->log(), kNoTrayLine), c.tray_first ? 0u : 1u) << app->log();

    quit(bus);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
    fs::remove_all(data_);
  }
}

// The desktop entry's actions, as the build wrote the entry.
struct DesktopAction {
  std::string id, name, name_de, exec;
};

std::vector<DesktopAction> desktop_actions(std::string& error) {
  std::vector<DesktopAction> out;
  GKeyFile* file = g_key_file_new();
  GError* failure = nullptr;
  if (!g_key_file_load_from_file(file, ORVANTA_DESKTOP_ENTRY, G_KEY_FILE_KEEP_TRANSLATIONS,
                                 &failure)) {
    error = failure->message;
    g_clear_error(&failure);
    g_key_file_free(file);
    return out;
  }
  gsize count = 0;
  gchar** ids = g_key_file_get_string_list(file, "Desktop Entry", "Actions", &count, nullptr);
  for (gsize i = 0; i < count; ++i) {
    const std::string group = std::string("Desktop Action ") + ids[i];
    auto text = [&](const char* key) {
      gchar* value = g_key_file_get_string(file, group.c_str(), key, nullptr);
      std::string s = value != nullptr ? value : "";
      g_free(value);
      return s;
    };
    // The German name only when the entry has its own, not the fallback to Name.
    gchar* locale = g_key_file_get_locale_for_key(file, group.c_str(), "Name", "de");
    gchar* german = g_key_file_get_locale_string(file, group.c_str(), "Name", "de", nullptr);
    const bool own = locale != nullptr && std::string(locale) == "de" && german != nullptr;
    out.push_back({ids[i], text("Name"), own ? german : "", text("Exec")});
    g_free(german);
    g_free(locale);
  }
  g_strfreev(ids);
  g_key_file_free(file);
  return out;
}

TEST_F(Tray, DesktopEntryCarriesTheMenuAsActions) {
  std::string error;
  const auto actions = desktop_actions(error);
  ASSERT_EQ(actions.size(), 3u) << error;
  const auto english = tray_menu_items(TrayLanguage::kEnglish);
  const auto german = tray_menu_items(TrayLanguage::kGerman);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].id, english[i].id);
    EXPECT_EQ(actions[i].name, english[i].label);
    EXPECT_EQ(actions[i].name_de, german[i].label);
    EXPECT_EQ(actions[i].exec, "orvanta --action=" + std::string(english[i].id));
  }
}

TEST_F(Tray, DesktopActionsReachTheRunningInstance) {
  std::string error;
  const auto actions = desktop_actions(error);
  ASSERT_EQ(actions.size(), 3u) << error;
  // What a launcher runs for an action: its Exec line, with the program as installed.
  auto run = [&](const DesktopAction& action) {
    const std::string argument = action.exec.substr(action.exec.find(' ') + 1);
    auto launch = start({argument}, "launch-" + action.id + ".log");
    EXPECT_EQ(launch->wait_exit(30s), 0) << launch->log();
  };

  ::setenv("ORVANTA_TEST_AUTOMATION", "1", 1);
  WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver.log");
  ASSERT_TRUE(driver.has_session()) << driver.error();
  Bus bus;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); }));

  EXPECT_EQ(node_state(driver), "not_connected");
  run(actions[1]);
  EXPECT_TRUE(wait_until([&] { return node_state(driver) == "paused"; }));
  run(actions[1]);
  EXPECT_TRUE(wait_until([&] { return node_state(driver) == "not_connected"; }));

  XScreen display;
  const auto window = display.main_window();
  ASSERT_TRUE(window);
  display.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return !display.viewable(*window); }));
  run(actions[0]);
  EXPECT_TRUE(wait_until([&] { return display.viewable(*window); }));

  run(actions[2]);
  EXPECT_TRUE(wait_until([&] { return bus.actions().empty(); }));
}

TEST_F(Tray, AFirstStartWithoutItsOwnWindowLeavesTheNextStartOne) {
  enum class Next { kPlainStart, kBusActivation };
  struct Case {
    const char* name;
    std::vector<std::string> first;
    bool first_keeps_running;
    Next next;
  } cases[] = {
      {"bus service, then a start", {"--gapplication-service"}, true, Next::kPlainStart},
      {"bus service, then an activation", {"--gapplication-service"}, true, Next::kBusActivation},
      {"pause action", {"--action=pause"}, true, Next::kPlainStart},
      {"open action", {"--action=open"}, true, Next::kPlainStart},
      {"quit action", {"--action=quit"}, false, Next::kPlainStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    XScreen display;
    auto first = start(c.first, std::string(c.name) + "-first.log");
    if (c.first_keeps_running) {
      ASSERT_TRUE(wait_until([&] { return bus.owned(); })) << first->log();
    } else {
      // Nothing ran that could be quit: the start ends at once, builds no node and makes no
      // data folder.
      EXPECT_EQ(first->wait_exit(30s), 0) << first->log();
      EXPECT_FALSE(fs::exists(data_));
    }

    std::unique_ptr<Child> plain;
    if (c.next == Next::kPlainStart) {
      plain = start({}, std::string(c.name) + "-plain.log");
      // Handed over to the running instance, or the first instance itself.
      if (c.first_keeps_running) {
        EXPECT_EQ(plain->wait_exit(30s), 0) << plain->log();
      }
    } else {
      EXPECT_TRUE(bus.call_application("Activate", g_variant_new("(a{sv})", nullptr)));
    }
    std::optional<XWindow> window;
    EXPECT_TRUE(wait_until([&] {
      window = display.main_window();
      return window && display.viewable(*window);
    })) << first->log()
        << (plain ? plain->log() : "");
    EXPECT_TRUE(bus.program_ready());
    quit(bus);
    if (plain) {
      EXPECT_EQ(plain->wait_exit(30s), 0) << plain->log();
    }
    EXPECT_EQ(first->wait_exit(30s), 0) << first->log();
    fs::remove_all(data_);
  }
}

}  // namespace
}  // namespace orvanta::app_test
