/*
 * Covers the tray menu from choosing its language to acting on a click, and how a start learns
 * that it should stay hidden or carry out a menu action. Locale names taken from the environment
 * lead to a language, the language to the labels, and the id of the chosen item to a handler that
 * changes the node's state or calls a target. FakeTarget and FakePackage record the calls they
 * get, so the tests can also show that a call was not made. Where inputs come in tables, a failure
 * prints the input of its row.
 */
#include "tray_menu.h"

#include <gtest/gtest.h>

#include "engine/node_fixture.h"
#include "log_capture.h"

namespace orvanta {
namespace {

// German is recognised by the language part alone, in either case and with "-", "_" or nothing
// after it; a lone "d" is not enough. The search stops at the first valid name even when that is
// not German, so {"en-US", "de-DE"} gives English. A name with a stray byte is skipped whole:
// "de\xff" followed by "en" gives English, not German. With no name left the answer is English.
TEST(TrayLanguage, FirstValidNameDecides) {
  struct Case {
    std::vector<std::string> names;
    TrayLanguage language;
  } cases[] = {
      {{"de-DE"}, TrayLanguage::kGerman},
      {{"de-CH"}, TrayLanguage::kGerman},
      {{"DE-AT"}, TrayLanguage::kGerman},
      {{"de_DE.UTF-8"}, TrayLanguage::kGerman},
      {{"de"}, TrayLanguage::kGerman},
      {{"en-US"}, TrayLanguage::kEnglish},
      {{"fr-FR"}, TrayLanguage::kEnglish},
      {{"d"}, TrayLanguage::kEnglish},
      {{"C"}, TrayLanguage::kEnglish},
      {{"en-US", "de-DE"}, TrayLanguage::kEnglish},           // only the first valid name counts
      {{"", "de-DE"}, TrayLanguage::kGerman},                 // empty names are skipped
      {{std::string("d\xff"), "de"}, TrayLanguage::kGerman},  // so are names that are not text
      {{std::string("de\xff"), "en"}, TrayLanguage::kEnglish},
      {{}, TrayLanguage::kEnglish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_language(c.names), c.language) << ::testing::PrintToString(c.names);
  }
}

// The names come in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. LANGUAGE is a list split at
// colons with its empty parts dropped, so "fr:de::en" adds three names, and a variable that is set
// but empty adds none. Nothing is filtered by meaning here: "C" stays in the list.
TEST(TrayLanguage, EnvironmentListInOrder) {
  struct Case {
    // std::less<> lets a lookup take a string_view or a literal without building a std::string.
    std::map<std::string, std::string, std::less<>> env;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
      {{{"LANGUAGE", "fr:de::en"}, {"LC_ALL", "C"}, {"LC_MESSAGES", "de_AT"}, {"LANG", "en_US"}},
       {"fr", "de", "en", "C", "de_AT", "en_US"}},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "de"}}, {"de"}},
      {{{"LANGUAGE", ":en_GB:"}}, {"en_GB"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferred_languages(MapEnvironment(c.env)), c.names)
        << ::testing::PrintToString(c.env);
  }
  // LC_ALL comes before LANG, so it decides when LANGUAGE is unset.
  EXPECT_EQ(tray_language(preferred_languages(
                MapEnvironment({{"LC_ALL", "en_US.UTF-8"}, {"LANG", "de_DE.UTF-8"}}))),
            TrayLanguage::kEnglish);
}

// The ids and their order are the same in both languages; only the labels differ. The handler gets
// the id, so a label can change without touching it.
TEST(TrayMenu, ItemsAndLabels) {
  using Items = std::array<TrayMenuItem, 3>;
  EXPECT_EQ(tray_menu_items(TrayLanguage::kGerman), (Items{{{"open", "Orvanta \u00f6ffnen"},
                                                            {"pause", "Pausieren / Fortsetzen"},
                                                            {"quit", "Beenden"}}}));
  EXPECT_EQ(tray_menu_items(TrayLanguage::kEnglish),
            (Items{{{"open", "Open Orvanta"}, {"pause", "Pause / Resume"}, {"quit", "Quit"}}}));
}

// Stands in for the window and the program's exit. The list keeps every status in order, so an
// empty list means no exit was asked for, and a second request would show as a second element.
class FakeTarget final : public TrayTarget {
 public:
  void show_main_window() override { ++shown; }
  void exit_app(int status) override { exits.push_back(status); }
  int shown = 0;
  std::vector<int> exits;
};

using TrayMenuEvents = testing::NodeFixture;

// The pause item is a toggle on the state text. Each of the four other states becomes "paused";
// "paused" becomes "running" when an identity is stored and "not_connected" when none is.
TEST_F(TrayMenuEvents, PauseItemFollowsTheStateText) {
  struct Case {
    std::string_view state;
    bool identity_stored;
    std::string_view after;
    bool flag;
  } cases[] = {
      {"not_connected", false, "paused", true}, {"pairing", false, "paused", true},
      {"syncing", true, "paused", true},        {"running", true, "paused", true},
      {"paused", true, "running", false},       {"paused", false, "not_connected", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto& node = make_node();
    // The last two rows differ only in this identity, and it alone decides where resuming leads.
    // It is removed again at the end of the row, since the last row must start without one right
    // after a row that stored it.
    if (c.identity_stored) {
      ASSERT_TRUE(store_->save(Identity{.device_id = "d",
                                        .node_token = "t",
                                        .secret_key = std::string(64, 'a'),
                                        .username = "mia"}));
    }
    {
      // The inner block gives the lock back before the event runs on this same thread, where a
      // handler that needs the status could not get it otherwise.
      std::unique_lock lock(node.status_mutex);
      node.status.state = std::string(c.state);
    }
    // The flag disagrees with the text on purpose: the text decides.
    node.paused.store(c.state != "paused");
    // The empty deleter keeps the shared_ptr from deleting a node that this test only has by
    // reference.
    AppState state{.node = std::shared_ptr<NodeShared>(&node, [](NodeShared*) {}),
                   .stop = make_engine_stop().first};
    FakeTarget target;
    on_tray_menu_event(state, target, "pause");
    EXPECT_EQ(status_snapshot(node).state, c.after);
    EXPECT_EQ(node.paused.load(), c.flag);
    EXPECT_EQ(target.shown, 0);
    EXPECT_TRUE(target.exits.empty());
    (void)store_->remove();
  }
}

// The steps share one target, so its counts add up: one "open" first, then the unknown ids, which
// must leave the count at 1, and "quit" last.
TEST_F(TrayMenuEvents, OpenQuitAndUnknownIds) {
  auto& node = make_node();
  AppState state{.node = std::shared_ptr<NodeShared>(&node, [](NodeShared*) {}),
                 .stop = make_engine_stop().first};
  FakeTarget target;
  on_tray_menu_event(state, target, "open");
  EXPECT_EQ(target.shown, 1);
  EXPECT_TRUE(target.exits.empty());

  // Ids match exactly: a capital letter or a trailing blank makes them unknown.
  for (std::string_view id : {"Open", "pause ", "", "tray", "QUIT"}) {
    on_tray_menu_event(state, target, id);
  }
  EXPECT_EQ(target.shown, 1);
  EXPECT_TRUE(target.exits.empty());
  // Had "pause " been taken for "pause", the state would now be "paused".
  EXPECT_EQ(status_snapshot(node).state, "not_connected");

  on_tray_menu_event(state, target, "quit");
  EXPECT_EQ(target.exits, std::vector<int>{0});
}

// "open" and "quit" work without a node. "pause" has nothing to act on and only logs a warning,
// while an unknown id does not log that warning.
TEST(TrayMenuWithoutNode, ReachesTheTargetAndTouchesNothingElse) {
  // Before setup has built the node, or once setup has failed.
  struct Case {
    std::string_view id;
    int shown;
    std::vector<int> exits;
    bool logged;
  } cases[] = {
      {"open", 1, {}, false},  {"pause", 0, {}, true}, {"quit", 0, {0}, false},
      {"Pause", 0, {}, false}, {"tray", 0, {}, false}, {"", 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Made anew for each row, before the call, so the text searched below belongs to this row
    // alone.
    testing::LogCapture log;
    FakeTarget target;
    on_tray_menu_event_without_node(target, c.id);
    EXPECT_EQ(target.shown, c.shown);
    EXPECT_EQ(target.exits, c.exits);
    // Comparing the search result with the flag also checks the rows that must not log this
    // warning.
    EXPECT_EQ(log.text().find("warning Pausieren / Fortsetzen ohne Wirkung: es l\u00e4uft kein "
                              "Knoten\n") != std::string::npos,
              c.logged)
        << log.text();
  }
}

// Gives the two answers it was built with and counts the questions, so a test can tell "asked and
// got no" from "not asked".
class FakePackage final : public PackageRuntime {
 public:
  FakePackage(bool packaged, bool activation) : packaged_(packaged), activation_(activation) {}
  bool has_package_identity() override {
    ++identity_calls;
    return packaged_;
  }
  bool is_startup_task_activation() override {
    ++activation_calls;
    return activation_;
  }
  std::expected<std::unique_ptr<StartupTask>, std::string> get_startup_task() override {
    return std::unexpected("no task");
  }
  int identity_calls = 0;
  int activation_calls = 0;

 private:
  bool packaged_;
  bool activation_;
};

// An argument counts only if it equals "--hidden" byte for byte, at whatever position it stands.
TEST(HiddenStart, ArgumentTest) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    bool hidden;
  } cases[] = {
      {{"/usr/bin/orvanta", "--hidden"}, true},
      {{"--hidden"}, true},  // the program path counts too
      {{"/usr/bin/orvanta", "x", "--hidden", "y"}, true},
      {{"/usr/bin/orvanta"}, false},
      {{"/usr/bin/orvanta", "--HIDDEN"}, false},
      {{"/usr/bin/orvanta", "-hidden"}, false},
      {{"/usr/bin/orvanta", "--hidden "}, false},
      {{"/usr/bin/orvanta", "--hidden=1"}, false},
      {{"/usr/bin/orvanta", std::string("--hidden\xff")}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hidden_start(c.args), c.hidden) << ::testing::PrintToString(c.args);
  }
}

// The value must follow "--action=" in the same argument and be exactly one of the three ids. An
// unknown value does not end the search: "--action=stop" before "--action=quit" still gives quit.
// Unlike the test for "--hidden", this one passes over the first argument.
TEST(LauncherAction, NamesOneOfTheMenuItems) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string_view> action;
  } cases[] = {
      {{"/usr/bin/orvanta", "--action=open"}, "open"},
      {{"/usr/bin/orvanta", "--action=pause"}, "pause"},
      {{"/usr/bin/orvanta", "--hidden", "--action=quit"}, "quit"},
      {{"/usr/bin/orvanta", "--action=pause", "--action=quit"}, "pause"},  // the first decides
      {{"/usr/bin/orvanta", "--action=stop", "--action=quit"}, "quit"},
      {{"/usr/bin/orvanta"}, std::nullopt},
      {{"/usr/bin/orvanta", "--action=Quit"}, std::nullopt},
      {{"/usr/bin/orvanta", "--action="}, std::nullopt},
      {{"/usr/bin/orvanta", "--action", "quit"}, std::nullopt},
      {{"/usr/bin/orvanta", "--action=quit "}, std::nullopt},
      {{"--action=quit"}, std::nullopt},  // the program path is no request
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_action(c.args), c.action) << ::testing::PrintToString(c.args);
  }
}

// Either reason is enough: a packaged program started by its startup task, or the argument. The
// third row is packaged and not started by the task, yet hidden through "--hidden".
TEST(HiddenStart, PackagedStartUpTaskOrArgument) {
  const std::vector<std::string> plain{"orvanta"};
  const std::vector<std::string> hidden{"orvanta", "--hidden"};
  struct Case {
    bool packaged;
    bool activation;
    const std::vector<std::string>* args;
    bool result;
    // How often the activation may be asked for: once when packaged, otherwise not at all.
    int activation_calls;
  } cases[] = {
      {true, true, &plain, true, 1},
      {true, false, &plain, false, 1},
      {true, false, &hidden, true, 1},
      // Not packaged: the activation is never asked for; only the argument decides.
      {false, true, &plain, false, 0},
      {false, false, &hidden, true, 0},
  };
  for (const auto& c : cases) {
    FakePackage package(c.packaged, c.activation);
    EXPECT_EQ(starts_hidden(package, *c.args), c.result)
        << c.packaged << c.activation << c.args->size();
    EXPECT_EQ(package.identity_calls, 1);
    EXPECT_EQ(package.activation_calls, c.activation_calls);
  }
}

}  // namespace
}  // namespace orvanta
