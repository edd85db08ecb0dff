// The page's eight commands through the one entry point, without a window: synchronous ones on
// the test's thread, the two asynchronous ones on joinable tasks, the node service on the devnet.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_runtime.h"
#include "commands.h"
#include "engine/devnet_identity.h"
#include "engine/pairing_fixture.h"
#include "orvanta/web_site.h"
#include "shell_fakes.h"
#include "status_record.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;

// Every reply a call receives.
class Replies {
 public:
  // The callback holds `this`, so the object must outlive each task that may still reply. It can
  // run on a task's thread, hence the mutex, and it appends, so that a second reply shows in
  // count() instead of replacing the first.
  CommandReply reply() {
    return [this](CommandResult result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
      arrived_.notify_all();
    };
  }
  // The first reply, once it has come.
  std::optional<CommandResult> first() {
    std::unique_lock lock(mutex_);
    // A reply that came before the wait, as from a synchronous command, satisfies the predicate at
    // once. When none comes the wait ends after kPatience, so a lost reply fails the test instead
    // of hanging it.
    if (!arrived_.wait_for(lock, testing::TestTasks::kPatience,
                           [&] { return !results_.empty(); })) {
      return std::nullopt;
    }
    return results_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return results_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<CommandResult> results_;
};

// Joins the devnet and node of the pairing fixture with a fake shell. A test calls start_shell()
// first, since `state_` is empty until then and call() dereferences it. The commands get their
// threads and poll waits from `tasks_`, which lets a test count tasks, let polls pass and wait for
// a task's end.
class CommandsTest : public testing::PairingFixture {
 public:
  using PairingFixture::net_;
  using PairingFixture::node;

  // Starts the devnet and the node, and the shell's state for it.
  void start_shell(devnet::NodeServiceSettings settings = {}) {
    // Comes first, because the state below takes the `node` that this sets up.
    start(std::move(settings));
    state_.emplace(AppState{.node = node, .stop = make_engine_stop().first});
  }

  CommandRuntime runtime() {
    return CommandRuntime{.spawn = tasks_.spawner(), .poll_wait = tasks_.poll_wait()};
  }

  // Dispatches one call and returns its one reply; fails the test when the call is not handled,
  // gets no reply or more than one.
  CommandResult call(std::string_view name, CommandPayload payload = std::string("{}")) {
    Replies replies;
    // Tasks are counted from 0, so the number started so far is the index of the command's own
    // task, if it starts one.
    const std::size_t first_task = tasks_.started();
    EXPECT_TRUE(
        dispatch_command(*state_, shell_.facilities, runtime(), name, payload, replies.reply()))
        << name;
    auto result = replies.first();
    EXPECT_TRUE(result.has_value()) << name << " sent no reply";
    // An asynchronous command's task has replied; once it has ended no second reply can follow.
    if (tasks_.started() > first_task) {
      // This also keeps `replies` alive until the command's task has ended. A poll task started by
      // `start_pairing` has the next index and is not waited for, as it may run until the test
      // releases it.
      EXPECT_TRUE(tasks_.await_end(first_task)) << name;
    }
    EXPECT_EQ(replies.count(), 1u) << name;
    // The missing reply is already reported above; the substitute avoids reading an empty
    // optional.
    return result.value_or(std::unexpected(std::string("no reply")));
  }

  std::string state_text() { return status_snapshot(*node).state; }

  testing::FakeShell shell_;
  std::optional<AppState> state_;
};

// A command without a result answers with the JSON text `null`, not with an empty string.
const CommandResult kNullResult = std::string("null");

CommandResult error(std::string text) { return std::unexpected(std::move(text)); }

TEST_F(CommandsTest, NamesThatDifferInAnyByteAreNotHandled) {
  start_shell();
  for (const std::string_view name : {"Status", "STATUS", " status", "status ", "statu", "statuss",
                                      "", "start-pairing", "setPaused", "logout\n"}) {
    Replies replies;
    EXPECT_FALSE(dispatch_command(*state_, shell_.facilities, runtime(), name, std::string("{}"),
                                  replies.reply()))
        << name;
    // An unknown name is told by the return value alone: the callback stays unused, unlike with a
    // bad argument, which is handled and answered with an error.
    EXPECT_EQ(replies.count(), 0u) << name;
  }
  EXPECT_EQ(tasks_.started(), 0u);
}

TEST_F(CommandsTest, StatusOfAFreshNodeByteForByte) {
  start_shell();
  // Both ledgers of a fresh node have the same fields, so the row is written once. The order of
  // the keys and `null` for values not yet known are part of what is compared.
  const std::string row =
      R"("register_tip":null,"verified_tip":null,"verified_hash":null,"blocks":0,)"
      R"("content_checked":0,"problem":null,"last_report_ok":null,"last_report_at":null})";
  EXPECT_EQ(call("status"),
            CommandResult(R"({"state":"not_connected","username":null,"ledgers":[)"
                          R"({"ledger":"cold:zor",)" +
                          row + R"(,{"ledger":"cold:zoc",)" + row +
                          R"(],"me":null,"events":[],"last_error":null,"pairing":null})"));
  // The arguments of a command that defines none are not looked at.
  EXPECT_TRUE(call("status", std::vector<std::uint8_t>{1, 2}).has_value());
  EXPECT_TRUE(call("status", std::string("not json")).has_value());
}

TEST_F(CommandsTest, StatusCarriesMeWithSortedKeys) {
  start_shell();
  // The keys are given out of order on both levels, "reward" before "challengesToday" and "total"
  // before "ok", so the text below shows sorting at each depth.
  node->status.me =
      json::parse_value(R"({"reward":{"payout":true},"challengesToday":{"total":1,"ok":1}})")
          .value();
  const auto record = call("status");
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->find(R"("me":{"challengesToday":{"ok":1,"total":1},"reward":{"payout":true}})"),
            std::string::npos)
      << *record;
}

TEST_F(CommandsTest, SetPausedMovesTheNodeInAndOut) {
  start_shell();
  // A key the command does not know is no error.
  EXPECT_EQ(call("set_paused", std::string(R"({"on":true,"other":"ignored"})")), kNullResult);
  EXPECT_EQ(state_text(), "paused");
  // The text is what the page shows and the flag is a value of its own, so both are checked after
  // each change.
  EXPECT_TRUE(node->paused.load());
  EXPECT_EQ(call("set_paused", std::string(R"({"on":false})")), kNullResult);
  EXPECT_EQ(state_text(), "not_connected");
  EXPECT_FALSE(node->paused.load());
}

// The shell's argument errors, for every command that reads an argument; nothing runs then.
struct ArgumentCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string command;
  CommandPayload payload;
  std::string error;

  // Without this, gtest would print the raw bytes of a case in its messages.
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

class ArgumentErrorTest : public CommandsTest,
                          public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentErrorTest, AnswersTheShellsTextAndRunsNothing) {
  start_shell();
  // call() also checks that the command counts as handled and replies exactly once, even for bad
  // arguments.
  EXPECT_EQ(call(GetParam().command, GetParam().payload), error(GetParam().error));
  EXPECT_EQ(state_text(), "not_connected");
  EXPECT_FALSE(node->paused.load());
  EXPECT_TRUE(shell_.autostart.changes.empty());
  // No request and no task: for `start_pairing` too, the argument is checked before its task is
  // spawned.
  EXPECT_EQ(net_->requests().size(), 0u);
  EXPECT_EQ(tasks_.started(), 0u);
}

// Stands for the byte form of a payload, which is refused for its form, whatever key the command
// wants.
const std::vector<std::uint8_t> kBytes{0x7b, 0x7d};

// The texts fall into four groups. A key that is absent, spelled in another case or sought in an
// array is "missing"; a value of the wrong type is named together with its type, so 1 and "true"
// do not pass for a boolean; broken JSON gives the parser's text; a byte payload is refused as
// such.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentErrorTest,
    ::testing::Values(
        ArgumentCase{"PausedMissing", "set_paused", std::string("{}"),
                     "command set_paused missing required key on"},
        ArgumentCase{"PausedOtherCase", "set_paused", std::string(R"({"On":true})"),
                     "command set_paused missing required key on"},
        ArgumentCase{"PausedNotAnObject", "set_paused", std::string("[true]"),
                     "command set_paused missing required key on"},
        ArgumentCase{"PausedString", "set_paused", std::string(R"({"on":"true"})"),
                     "invalid args `on` for command `set_paused`: invalid type: string \"true\", "
                     "expected a boolean"},
        ArgumentCase{"PausedNumber", "set_paused", std::string(R"({"on":1})"),
                     "invalid args `on` for command `set_paused`: invalid type: integer `1`, "
                     "expected a boolean"},
        ArgumentCase{"PausedNull", "set_paused", std::string(R"({"on":null})"),
                     "invalid args `on` for command `set_paused`: invalid type: null, expected a "
                     "boolean"},
        ArgumentCase{"PausedBytes", "set_paused", kBytes,
                     "command set_paused expected a value for key on but the IPC call used a "
                     "bytes payload"},
        ArgumentCase{"PausedNotJson", "set_paused", std::string(R"({"on":tru})"),
                     "invalid args `on` for command `set_paused`: expected ident"},
        ArgumentCase{"AutostartMissing", "set_autostart", std::string("{}"),
                     "command set_autostart missing required key on"},
        ArgumentCase{"AutostartString", "set_autostart", std::string(R"({"on":"yes"})"),
                     "invalid args `on` for command `set_autostart`: invalid type: string "
                     "\"yes\", expected a boolean"},
        ArgumentCase{"AutostartBytes", "set_autostart", kBytes,
                     "command set_autostart expected a value for key on but the IPC call used a "
                     "bytes payload"},
        ArgumentCase{"PairingMissing", "start_pairing", std::string(R"({"Name":"PC"})"),
                     "command start_pairing missing required key name"},
        ArgumentCase{"PairingNumber", "start_pairing", std::string(R"({"name":5})"),
                     "invalid args `name` for command `start_pairing`: invalid type: integer "
                     "`5`, expected a string"},
        ArgumentCase{"PairingBytes", "start_pairing", kBytes,
                     "command start_pairing expected a value for key name but the IPC call used "
                     "a bytes payload"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenVerifyCase {
  const char* name;
  std::optional<std::string> verify_url;  // the status's pairing, none: no pairing
  std::optional<std::string> opener_failure;
  CommandResult result;
  // Whether the opener was asked, not whether it succeeded: the OpenerFails case has true here and
  // an error as its result.
  bool opened;

  friend void PrintTo(const OpenVerifyCase& c, std::ostream* os) { *os << c.name; }
};

class OpenVerifyTest : public CommandsTest, public ::testing::WithParamInterface<OpenVerifyCase> {};

TEST_P(OpenVerifyTest, OpensOnlyTheShownAddressOnTheWebSite) {
  start_shell();
  const auto& c = GetParam();
  {
    // The lock ends with this block, before call() runs the command on this same thread and reads
    // the status.
    std::unique_lock lock(node->status_mutex);
    node->status.state = "pairing";
    if (c.verify_url) {
      node->status.pairing = PairingInfo{.user_code = "C", .verify_url = *c.verify_url};
    }
  }
  if (c.opener_failure) shell_.opener.fail_with(*c.opener_failure);
  EXPECT_EQ(call("open_verify"), c.result);
  // The address is dereferenced just for cases with `opened` set, and each of those has one.
  EXPECT_EQ(shell_.opener.opened(),
            c.opened ? std::vector{*c.verify_url} : std::vector<std::string>{});
}

// The cases below cut off the last character to get the address without its slash, so they rely on
// the prefix ending in one.
const std::string kSite(web_site_prefix());

// The slash at the end of the prefix matters. Without it, a host that merely continues the site's
// host name, as in HostOnlyBeginsWithTheSiteHost, would match too; the price is that the bare
// address without a slash is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenVerifyTest,
    ::testing::Values(
        OpenVerifyCase{"NoPairingShown", std::nullopt, std::nullopt, error("kein Code"), false},
        OpenVerifyCase{"OnTheWebSite", kSite + "verbinden?code=C", std::nullopt, kNullResult, true},
        OpenVerifyCase{"ThePrefixAlone", kSite, std::nullopt, kNullResult, true},
        OpenVerifyCase{"HostOnlyBeginsWithTheSiteHost",
                       kSite.substr(0, kSite.size() - 1) + ".evil.example/verbinden", std::nullopt,
                       error("Adresse nicht erlaubt"), false},
        OpenVerifyCase{"PrefixWithoutItsSlash", kSite.substr(0, kSite.size() - 1), std::nullopt,
                       error("Adresse nicht erlaubt"), false},
        OpenVerifyCase{"Loopback", "http://127.0.0.1/verbinden", std::nullopt,
                       error("Adresse nicht erlaubt"), false},
        OpenVerifyCase{"OpenerFails", kSite + "verbinden", "kein Browser", error("kein Browser"),
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, OpenVerifyLooksOnlyAtTheShownPairing) {
  // The address lies on the web site, so the error expected below cannot be about a forbidden
  // address.
  start_shell({.confirm_after_polls = 0, .verify_url = kSite + "verbinden"});
  ASSERT_TRUE(call("start_pairing", std::string(R"({"name":"PC"})")).has_value());
  {
    // The pending pairing stays; only what the page shows is gone.
    std::unique_lock lock(node->status_mutex);
    node->status.pairing.reset();
  }
  EXPECT_EQ(call("open_verify"), error("kein Code"));
}

class CancelPairingTest : public CommandsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CancelPairingTest, ClearsThePairingAndEndsOnlyThePairingState) {
  start_shell({.confirm_after_polls = 0});
  ASSERT_TRUE(call("start_pairing", std::string(R"({"name":"PC"})")).has_value());
  // `start_pairing` left the state at "pairing"; overwriting it plays a node that has moved on
  // while a pairing is still shown.
  node->status.state = GetParam();
  EXPECT_EQ(call("cancel_pairing"), kNullResult);
  const auto snap = status_snapshot(*node);
  // "pairing" falls back to "not_connected", while "running", for example, stays "running". The
  // string_view makes this a comparison of text, not of pointers.
  EXPECT_EQ(snap.state, std::string_view(GetParam()) == "pairing" ? "not_connected" : GetParam());
  EXPECT_EQ(snap.pairing, std::nullopt);
  // The pending pairing is kept apart from the one shown in the status, so both must be gone.
  EXPECT_EQ(pending_id(), std::nullopt);
  // The poll task finds the slot empty at its next wake-up and sends nothing.
  tasks_.pass(1);
  // Task 0 was the `start_pairing` command and task 1 is its poll task.
  ASSERT_TRUE(tasks_.await_end(1));
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, CancelPairingTest,
                         ::testing::Values("pairing", "syncing", "running", "paused"));

TEST_F(CommandsTest, StartPairingAnswersThePairingInfoFromItsTask) {
  // The devnet confirms at the second poll, which is where the count of 2 further down comes from.
  start_shell({.confirm_after_polls = 2, .verify_url = kSite + "verbinden"});
  const auto answer = call("start_pairing", std::string(R"({"name":"B\u00fcro #1"})"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto pairing = net_->service().pairings().at(0);
  const auto shown = status_snapshot(*node).pairing;
  ASSERT_TRUE(shown.has_value());
  // The page must get the same pairing from the reply as from the status.
  EXPECT_EQ(*answer, pairing_info_json(*shown));
  EXPECT_EQ(shown->user_code, pairing.user_code);
  // The escaped letter arrives as the two UTF-8 bytes c3 bc, and the `#` is dropped while the
  // space before it stays.
  EXPECT_EQ(pairing.name, "B\xc3\xbcro 1");
  // The command opens the address itself, once, without a call to `open_verify`.
  EXPECT_EQ(shell_.opener.opened(), std::vector{shown->verify_url});
  EXPECT_EQ(state_text(), "pairing");

  // The poll task is the second task; it connects at its second poll.
  tasks_.open();
  ASSERT_TRUE(tasks_.await_end(1));
  EXPECT_EQ(state_text(), "syncing");
  // The first poll finds the pairing open and the second finds it confirmed; no third one follows.
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 2u);
  EXPECT_TRUE(store_->load().has_value());
}

TEST_F(CommandsTest, StartPairingAnswersTheStartsErrorText) {
  start_shell();
  Fault refused = Fault::answer(FaultKind::kHttpStatus, Endpoint::kPairingStart);
  refused.status = 503;
  // Added before the call, so the first request to start a pairing already meets the 503.
  net_->add_fault(refused);
  EXPECT_EQ(call("start_pairing", std::string(R"({"name":"PC"})")), error("503 HTTP"));
  EXPECT_EQ(state_text(), "not_connected");
  EXPECT_EQ(tasks_.started(), 1u);  // the command's task, no poll task
}

TEST_F(CommandsTest, LogoutAnswersNullAfterTheFarewell) {
  start_shell();
  // Puts an identity that the devnet knows into the store, so that there is a device to log out;
  // the status is then filled in by hand, as no session runs.
  testing::store_devnet_identity(*net_, *store_);
  node->status.state = "running";
  node->status.username = "mia";

  EXPECT_EQ(call("logout"), kNullResult);
  EXPECT_EQ(state_text(), "not_connected");
  // Shows that the farewell reached the service and ended the token there; the empty store below
  // is the local half of the logout.
  EXPECT_FALSE(net_->service().devices().at(0).token_valid);
  EXPECT_EQ(store_->load(), std::nullopt);
}

TEST_F(CommandsTest, AnAsynchronousCommandThatCannotStartStillAnswersOnce) {
  start_shell();
  CommandRuntime no_threads = runtime();
  // Drops the function it is given and reports that no thread started, so the reply has to come
  // from the dispatch itself.
  no_threads.spawn = [](std::function<void()>) { return false; };
  for (const auto& [name, payload] : {std::pair{"logout", std::string("{}")},
                                      std::pair{"start_pairing", std::string(R"({"name":"x"})")}}) {
    Replies replies;
    // Still true: the name is known and the command was answered, although its work did not run.
    EXPECT_TRUE(
        dispatch_command(*state_, shell_.facilities, no_threads, name, payload, replies.reply()));
    // Checked before first(), which would otherwise wait out its whole time limit when no reply
    // came.
    ASSERT_EQ(replies.count(), 1u);
    EXPECT_EQ(replies.first(), error(std::string(kTaskNotStartedText)));
  }
  // The work is not done on the caller's thread instead; nothing was sent.
  EXPECT_EQ(net_->requests().size(), 0u);
}

TEST_F(CommandsTest, SettingsAndSetAutostartReachTheEntry) {
  start_shell();
  EXPECT_EQ(call("settings"), CommandResult(R"({"autostart":false,"version":"0.1.1"})"));
  EXPECT_EQ(call("set_autostart", std::string(R"({"on":true})")), kNullResult);
  EXPECT_EQ(call("settings"), CommandResult(R"({"autostart":true,"version":"0.1.1"})"));
  EXPECT_EQ(call("set_autostart", std::string(R"({"on":false})")), kNullResult);
  // The fake's list shows that each call reached the entry once and in order.
  EXPECT_EQ(shell_.autostart.changes, (std::vector{true, false}));

  shell_.autostart.failure = "Autostart-Eintrag: Datenträger voll";
  EXPECT_EQ(call("set_autostart", std::string(R"({"on":true})")),
            error("Autostart-Eintrag: Datenträger voll"));
  // The failing entry reads as off, and `settings` still answers with the version instead of an
  // error.
  EXPECT_EQ(call("settings"), CommandResult(R"({"autostart":false,"version":"0.1.1"})"));
}

}  // namespace
}  // namespace orvanta
