// `settings` and `set_autostart` over the two roads: the autostart entry of an installation that
// is no package, and the start-up task of a package, each on fakes.
#include "autostart.h"

#include <gtest/gtest.h>

#include "shell_fakes.h"

namespace orvanta {
namespace {

using testing::FakeShell;

// Checks `read_settings` and `set_autostart` against a FakeShell, whose autostart entry and
// package task record what was asked of them. Unless `packaged` is set, the entry is read and
// written and the task gets no requests; with `packaged` true, the task's state and its answer
// decide. Every test or table case starts from a fresh fake, sets a state or a failure text on it,
// calls the two functions and compares what they return with ok() or failed().
std::expected<void, std::string> ok() { return {}; }
std::expected<void, std::string> failed(std::string text) {
  return std::unexpected(std::move(text));
}

TEST(AutostartTest, UnpackagedUsesTheEntry) {
  FakeShell shell;
  shell.package.task->state = 2u;  // would say on, but is not asked
  EXPECT_FALSE(read_settings(shell.autostart, shell.package).autostart);
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, true), ok());
  EXPECT_TRUE(read_settings(shell.autostart, shell.package).autostart);
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, false), ok());
  EXPECT_EQ(shell.autostart.changes, (std::vector{true, false}));
  // The two counters are summed so that one check covers both roads into the task.
  EXPECT_EQ(shell.package.task->enable_requests + shell.package.task->disable_requests, 0);

  // The disable above left the entry off. It is switched on again so that the `false` expected
  // below can come only from the failure.
  shell.autostart.enabled = true;
  shell.autostart.failure = "kaputt";
  const SettingsInfo info = read_settings(shell.autostart, shell.package);
  EXPECT_FALSE(info.autostart);
  // A failed read has no error of its own: it shows as off, and the version is still filled in.
  EXPECT_EQ(info.version, "0.1.1");
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, true), failed("kaputt"));
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, false), failed("kaputt"));
}

TEST(AutostartTest, PackagedSettingsReportOnOnlyForEnabledStates) {
  // Just 2 and 4 count as on, so neither "not zero" nor "2 and above" would pass: 3 and 5 must
  // read as off.
  const std::pair<std::uint32_t, bool> states[] = {{0, false}, {1, false}, {2, true},
                                                   {3, false}, {4, true},  {5, false}};
  for (const auto& [state, on] : states) {
    FakeShell shell;
    shell.package.packaged = true;
    // The entry holds the opposite of the expected value, so a read that used it would fail in
    // every case.
    shell.autostart.enabled = !on;  // not asked
    shell.package.task->state = state;
    EXPECT_EQ(read_settings(shell.autostart, shell.package).autostart, on) << state;
  }
}

TEST(AutostartTest, PackagedFailuresReadAsOffWithTheVersion) {
  FakeShell shell;
  shell.package.packaged = true;
  shell.package.task->state = std::unexpected(std::string("Zustand unlesbar"));
  EXPECT_EQ(read_settings(shell.autostart, shell.package).version, "0.1.1");
  EXPECT_FALSE(read_settings(shell.autostart, shell.package).autostart);
  // State 2 alone would read as on, so the off below comes from `task_failure`.
  shell.package.task->state = 2u;
  shell.package.task_failure = "kein Task (0x80070490)";
  EXPECT_FALSE(read_settings(shell.autostart, shell.package).autostart);
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, true), failed("kein Task (0x80070490)"));
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, false), failed("kein Task (0x80070490)"));
}

TEST(AutostartTest, PackagedEnableIsOnOnlyWhenTheTaskEndsEnabled) {
  struct Case {
    // A state other than 2 or 4 must give the refused text, while an error of the request itself
    // must pass through unchanged.
    std::expected<std::uint32_t, std::string> after_request;
    std::expected<void, std::string> answer;
  };
  const std::string refused(kAutostartRefusedText);
  const Case cases[] = {
      {2u, ok()},
      {4u, ok()},
      {0u, failed(refused)},
      {1u, failed(refused)},  // disabled by the user: only the user can change it
      {3u, failed(refused)},
      {std::unexpected(std::string("Anfrage gescheitert")), failed("Anfrage gescheitert")},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.package.packaged = true;
    shell.package.task->enable_result = c.after_request;
    EXPECT_EQ(set_autostart(shell.autostart, shell.package, true), c.answer);
    // A refusal is final: one request, no second try.
    EXPECT_EQ(shell.package.task->enable_requests, 1);
    EXPECT_TRUE(shell.autostart.changes.empty());
  }
}

TEST(AutostartTest, PackagedTaskDisabledByTheUserStaysOff) {
  FakeShell shell;
  shell.package.packaged = true;
  shell.package.task->state = 1u;
  shell.package.task->enable_result = 1u;
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, true),
            failed(std::string(kAutostartRefusedText)));
  EXPECT_FALSE(read_settings(shell.autostart, shell.package).autostart);
}

TEST(AutostartTest, PackagedDisableDoesNotReadTheStateBack) {
  FakeShell shell;
  shell.package.packaged = true;
  shell.package.task->state = 2u;
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, false), ok());
  EXPECT_EQ(shell.package.task->disable_requests, 1);
  // The same task fails after one good disable, and its text must reach the caller unchanged.
  shell.package.task->disable_failure = "verweigert (0x80070005)";
  EXPECT_EQ(set_autostart(shell.autostart, shell.package, false),
            failed("verweigert (0x80070005)"));
}

}  // namespace
}  // namespace orvanta
