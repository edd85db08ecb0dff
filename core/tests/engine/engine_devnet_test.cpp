#include "orvanta/engine.h"

#include <filesystem>

#include <fmt/format.h>

#include "devnet_node.h"
#include "fake_engine_env.h"
#include "orvanta/sync.h"
#include "register_proxy.h"
#include "store/damage_helpers.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;
using std::chrono::milliseconds;
using testing::FakeEnv;

constexpr std::string_view kZor = "cold:zor";
constexpr std::string_view kZoc = "cold:zoc";

class EngineTest : public testing::DevnetNodeFixture {
 protected:
  void run() {
    auto [sender, receiver] = make_engine_stop();
    sender_.emplace(std::move(sender));
    env_.emplace(clock_ms_, *sender_);
    if (configure_) configure_(*env_);
    run_engine(shared_node(), std::move(receiver), *env_);
  }
  FakeEnv& env() { return *env_; }

  std::size_t count(Endpoint endpoint) { return requests_to(endpoint).size(); }
  std::size_t stats_reads(std::string_view ledger) {
    std::size_t n = 0;
    for (const auto& r : net_->requests()) {
      if (r.endpoint == Endpoint::kStats && r.ledger == ledger) ++n;
    }
    return n;
  }
  std::uint64_t content_checked(std::string_view ledger) {
    std::lock_guard lock(node_->db_mutex);
    return static_cast<std::uint64_t>(node_->db.count_content_ok(ledger).value());
  }
  void execute(std::string_view sql) {
    std::lock_guard lock(node_->db_mutex);
    ASSERT_TRUE(node_->db.execute(sql).has_value()) << sql;
  }
  void set_meta(std::string_view key, std::string_view value) {
    std::lock_guard lock(node_->db_mutex);
    ASSERT_TRUE(node_->db.meta_set(key, value).has_value());
  }

  std::function<void(FakeEnv&)> configure_;
  std::optional<EngineStopSender> sender_;
  std::optional<FakeEnv> env_;
};

TEST_F(EngineTest, FirstPassSyncsEachLedgerWithItsBacklogThenChecksAndReports) {
  start(30);  // tips 29: content from 9 on
  run();
  // Both ledgers synchronised in list order, each followed by three content checks.
  std::vector<std::string> order;
  for (const auto& r : net_->requests()) {
    if (r.endpoint == Endpoint::kStats) order.push_back("stats " + r.ledger);
    if (r.endpoint == Endpoint::kBlock) order.push_back(r.path + " " + r.ledger);
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "stats cold:zor", "/ledger/block/9 cold:zor", "/ledger/block/10 cold:zor",
                       "/ledger/block/11 cold:zor", "stats cold:zoc", "/ledger/block/9 cold:zoc",
                       "/ledger/block/10 cold:zoc", "/ledger/block/11 cold:zoc"}));
  EXPECT_EQ(content_checked(kZor), 3u);
  EXPECT_EQ(content_checked(kZoc), 3u);
  EXPECT_EQ(env().pauses, std::vector<milliseconds>(6, milliseconds(3000)));
  EXPECT_EQ(env().waits, std::vector<milliseconds>{milliseconds(2000)});
  // The check cycle (state "running" after both syncs) and the `me` report; no spot check.
  EXPECT_EQ(net_->service().checks().size(), 2u);
  EXPECT_EQ(count(Endpoint::kMe), 1u);
  EXPECT_TRUE(env().draws.empty());
  const auto status = status_snapshot(*node_);
  ASSERT_TRUE(status.me.has_value());
  EXPECT_EQ((*status.me)["todayMinutes"], 95);
  EXPECT_EQ(status.username, "mia");
}

TEST_F(EngineTest, UnattendedNodeCatchesUpVerifiesContentsAndAnswersChallenges) {
  // 2346 blocks: chunks, then pages; the content backlog starts 20 below the tip.
  start(2346, {}, devnet::NodeServiceSettings{.challenge_every = 2});
  configure_ = [this](FakeEnv& env) {
    env.max_passes = 3000;
    env.stop_when = [this] {
      std::uint64_t answered = 0;
      for (const auto& c : net_->service().challenges()) answered += c.answered_ok;
      return content_checked(kZor) == 21 && content_checked(kZoc) == 21 && answered >= 2;
    };
  };
  run();
  ASSERT_LT(env().passes, 3000);
  const auto status = status_snapshot(*node_);
  EXPECT_EQ(status.state, "running");
  for (const auto& row : status.ledgers) {
    SCOPED_TRACE(row.ledger);
    EXPECT_EQ(row.blocks, 2346u);
    EXPECT_EQ(row.verified_tip, 2345u);
    EXPECT_EQ(row.verified_hash, net_->block_hash(row.ledger, 2345));
    // The row shows the count of its last sync; the store has the latest.
    EXPECT_EQ(content_checked(row.ledger), 21u);
    EXPECT_EQ(row.last_report_ok, true);
    EXPECT_FALSE(row.problem.has_value());
  }
  // Every challenge the service sent was answered with the right digest and a valid signature.
  for (const auto& c : net_->service().challenges()) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.answers.size(), c.answered_ok);
  }
  const auto oks = event_texts("ok");
  ASSERT_FALSE(oks.empty());
  EXPECT_TRUE(oks[0].starts_with("Stichprobe cold:zo")) << oks[0];
  EXPECT_NE(oks[0].find("richtig beantwortet"), std::string::npos) << oks[0];
  EXPECT_TRUE(event_texts("alarm").empty());
  EXPECT_TRUE(event_texts("warn").empty());
  ASSERT_TRUE(status.me.has_value());
  EXPECT_EQ((*status.me)["network"]["active"], 1234);
  EXPECT_FALSE(status.last_error.has_value());
}

TEST_F(EngineTest, StatsReadsFollowTheLedgerOrderOfTheConfig) {
  start(5, NodeConfig{.ledgers = {"cold:zoc", "cold:zor"}});
  run();
  std::vector<std::string> ledgers;
  for (const auto& r : requests_to(Endpoint::kStats)) ledgers.push_back(r.ledger);
  EXPECT_EQ(ledgers, (std::vector<std::string>{"cold:zoc", "cold:zor"}));
}

TEST_F(EngineTest, CatchingUpLedgerComesBackAfterFiveSecondsCaughtUpOneAfterTheSyncInterval) {
  // 6000 blocks take two calls: 5000, then the rest. No content checks, so that no pause blurs
  // the times of the syncs.
  start(6000, NodeConfig{.ledgers = {"cold:zor"}, .content_checks_per_sync = 0});
  std::vector<std::uint64_t> sync_times;
  configure_ = [&](FakeEnv& env) {
    env.max_passes = 100;  // 200 s of passes
    env.after_pass = [&](int) {
      if (stats_reads(kZor) > sync_times.size()) sync_times.push_back(clock_ms_.load());
    };
  };
  run();
  ASSERT_GE(sync_times.size(), 3u);
  // Still behind after the first: the first pass at least 5 s later syncs again.
  EXPECT_EQ(sync_times[1] - sync_times[0], 6000u);
  // Caught up after the second: 90 to 135 s, met by the first pass after it.
  const std::uint64_t gap = sync_times[2] - sync_times[1];
  EXPECT_GE(gap, 90'000u);
  EXPECT_LE(gap, 136'000u);
  EXPECT_EQ(status_snapshot(*node_).ledgers[0].blocks, 6000u);
}

TEST_F(EngineTest, ContentStartThatDoesNotReadAsAHeightMeansNoContentChecks) {
  const struct {
    std::optional<std::string_view> value;
    std::size_t block_reads;
    std::string_view first_read;
  } cases[] = {
      {"-5", 0, ""},
      {"", 0, ""},
      {"+", 0, ""},
      {"-", 0, ""},
      {"12a", 0, ""},
      {" 3", 0, ""},
      {"18446744073709551616", 0, ""},
      {"+3", 3, "/ledger/block/3"},
      {"000004", 3, "/ledger/block/4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("absent")));
    TearDown();
    SetUp();
    // One ledger only, already stored, whose content start the test writes.
    start(10, NodeConfig{.ledgers = {"cold:zor"}, .content_depth = 0});
    set_meta("content_from:cold:zor", *c.value);
    run();
    ASSERT_EQ(status_snapshot(*node_).ledgers[0].blocks, 10u);
    std::vector<std::string> reads;
    for (const auto& r : net_->requests()) {
      if (r.endpoint == Endpoint::kBlock) reads.push_back(r.path);
    }
    EXPECT_EQ(reads.size(), c.block_reads);
    if (!reads.empty()) {
      EXPECT_EQ(reads[0], c.first_read);
    }
  }
}

TEST_F(EngineTest, BacklogStopsAtTheFirstCheckThatFails) {
  start(30, NodeConfig{.ledgers = {"cold:zor"}});
  net_->add_fault(Fault::block(FaultKind::kMerkleMismatch, std::string(kZor), 10));
  run();
  EXPECT_EQ(count(Endpoint::kBlock), 2u);  // 9 passes, 10 fails, 11 is not tried
  EXPECT_EQ(env().pauses.size(), 1u);      // after 9 only
  EXPECT_EQ(content_checked(kZor), 1u);
  ASSERT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(net_->service().alarms()[0].kind, "merkle_mismatch");
}

// One ledger of 30 blocks (content from 9 on) read through the test's own register, whose answer
// for one height the test may replace. No spot check comes in the way of the counts.
class EngineBacklogTest : public EngineTest {
 protected:
  void start_behind_proxy(
      std::uint64_t content_checks_per_sync = NodeConfig{}.content_checks_per_sync) {
    start(30, NodeConfig{.register_url = proxy_.register_url(),
                         .headers_url = proxy_.headers_url(),
                         .ledgers = {"cold:zor"},
                         .content_checks_per_sync = content_checks_per_sync,
                         .spot_check_interval_secs = 100'000'000});
  }
  // The register answers for height 10 with a page of its own while `unreadable` holds.
  void height_10_unreadable_while(const std::atomic<bool>& unreadable) {
    proxy_.rewrite_blocks(
        [&unreadable](std::uint64_t height, const std::string&) -> std::optional<std::string> {
          if (height == 10 && unreadable) return "<html>Wartung</html>";
          return std::nullopt;
        });
  }
  // Block reads of the backlog, in order, by height.
  std::vector<std::uint64_t> block_reads() {
    std::vector<std::uint64_t> out;
    for (const auto& r : requests_to(Endpoint::kBlock)) {
      out.push_back(std::stoull(r.path.substr(std::string_view("/ledger/block/").size())));
    }
    return out;
  }

  testing::RegisterProxy proxy_{net_};
};

TEST_F(EngineBacklogTest, UnreadableHeightIsTriedAgainWhileTheHeightsAfterItAreChecked) {
  start_behind_proxy();
  std::atomic<bool> unreadable{true};
  height_10_unreadable_while(unreadable);
  const std::string warning = "cold:zor: Inhalt von Block #10 nicht prüfbar – wird weiter versucht";
  std::vector<std::uint64_t> sync_steady;  // the steady clock after each pass with a sync
  std::optional<std::uint64_t> warned_at;
  std::size_t tries_when_warned = 0;
  std::size_t pauses_of_first_pass = 0;
  configure_ = [&](FakeEnv& env) {
    env.max_passes = 20'000;
    env.after_pass = [&](int pass) {
      if (pass == 1) pauses_of_first_pass = env.pauses.size();
      if (stats_reads(kZor) > sync_steady.size()) sync_steady.push_back(env.steady);
      const auto warns = event_texts("warn");
      if (!warned_at && !warns.empty()) {
        warned_at = env.steady;
        tries_when_warned = static_cast<std::size_t>(std::ranges::count(block_reads(), 10u));
      }
      // Readable again two syncs after the warning.
      if (warned_at && sync_steady.size() >= 2 && sync_steady[sync_steady.size() - 2] > *warned_at)
        unreadable = false;
    };
    env.stop_when = [&] { return content_checked(kZor) == 21; };
  };
  run();
  ASSERT_EQ(content_checked(kZor), 21u);

  // First sync: 9 passes, 10 fails and ends the batch without a pause. Second: 10 again, then the
  // heights after it.
  const auto reads = block_reads();
  ASSERT_GE(reads.size(), 5u);
  EXPECT_EQ(std::vector<std::uint64_t>(reads.begin(), reads.begin() + 5),
            (std::vector<std::uint64_t>{9, 10, 10, 11, 12}));
  EXPECT_EQ(pauses_of_first_pass, 1u);
  ASSERT_TRUE(warned_at.has_value());
  // Named once, after three tries and ten minutes, and in the status's last error.
  EXPECT_EQ(event_texts("warn"), std::vector<std::string>{warning});
  EXPECT_GE(tries_when_warned, 3u);
  EXPECT_GE(*warned_at - sync_steady.front(), 600'000u);
  EXPECT_EQ(status_snapshot(*node_).last_error, warning);
  EXPECT_EQ(content_ok(kZor, 10), true);
  EXPECT_TRUE(event_texts("alarm").empty());
}

TEST_F(EngineBacklogTest, HeightsAfterTheStuckOneAreVerifiedBeforeItIs) {
  // With a single check a pass, the stuck height is tried again only in passes that find nothing
  // above it.
  for (std::uint64_t checks : {3u, 1u}) {
    SCOPED_TRACE(checks);
    TearDown();
    SetUp();
    start_behind_proxy(checks);
    std::atomic<bool> unreadable{true};
    height_10_unreadable_while(unreadable);
    configure_ = [&](FakeEnv& env) {
      env.max_passes = 40'000;
      env.stop_when = [&] { return content_checked(kZor) == 20; };
    };
    run();
    ASSERT_EQ(content_checked(kZor), 20u);
    for (std::uint64_t h = 9; h < 30; ++h) {
      SCOPED_TRACE(h);
      EXPECT_EQ(content_ok(kZor, h), h != 10);
    }
    // Readable again: verified, and the status counts what the store holds once the next sync
    // has run.
    unreadable = false;
    configure_ = [&](FakeEnv& env) {
      env.max_passes = 2'000;
      env.stop_when = [&] { return content_checked(kZor) == 21; };
    };
    run();
    ASSERT_EQ(content_ok(kZor, 10), true);
    configure_ = [&](FakeEnv& env) {
      env.max_passes = 200;
      env.stop_when = [&, syncs = stats_reads(kZor)] { return stats_reads(kZor) > syncs; };
    };
    run();
    EXPECT_EQ(status_snapshot(*node_).ledgers[0].content_checked, 21u);
    proxy_.rewrite_blocks(nullptr);
  }
}

TEST_F(EngineBacklogTest, MismatchRaisesItsAlarmAndTheHeightsAfterItAreStillChecked) {
  start_behind_proxy();
  net_->add_fault(Fault::block(FaultKind::kMerkleMismatch, std::string(kZor), 10));
  configure_ = [&](FakeEnv& env) {
    env.max_passes = 20'000;
    const std::uint64_t begin = env.steady;
    env.stop_when = [&env, this, begin] {
      return content_checked(kZor) == 20 && env.steady - begin > 1'200'000;
    };
  };
  run();
  EXPECT_EQ(content_checked(kZor), 20u);
  EXPECT_EQ(content_ok(kZor, 10), false);
  ASSERT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(net_->service().alarms()[0].kind, "merkle_mismatch");
  // The alarm says it; no warning beside it, however long it lasts.
  EXPECT_TRUE(event_texts("warn").empty());
  EXPECT_GE(std::ranges::count(block_reads(), 10u), 3);
}

// A caught-up ledger makes no write probe: a copy that refuses the content marks shows in the
// marks alone. Neither the backlog nor the spot check may count such a block as verified.
TEST_F(EngineTest, ContentMarksTheCopyRefusesAreAFailedStoreAndVerifyNothing) {
  constexpr std::string_view kRefused =
      "Kopie kann nicht gespeichert werden: attempt to write a readonly database";
  start(30, NodeConfig{.ledgers = {"cold:zor"}, .spot_check_interval_secs = 0});
  ASSERT_TRUE(sync_ledger(*node_, kZor));  // caught up: content from 9 on
  execute("PRAGMA query_only=1");
  configure_ = [](FakeEnv& env) {
    env.max_passes = 2;
    env.extra_wait_ms = 200'000;  // the ledger and the spot check are due again in the second pass
  };
  run();
  // Each pass: the backlog's first check fetched block 9 and ended there without its pause, and
  // the spot check fetched block 0; neither block is marked or told as verified.
  EXPECT_EQ(count(Endpoint::kBlock), 4u);
  EXPECT_TRUE(env().pauses.empty());
  // The spot check's own word, apart from what the check cycle says.
  const auto spot_checks_told = [this] {
    std::vector<std::string> out;
    for (auto& text : event_texts("ok")) {
      if (text.ends_with("Inhalt stimmt")) out.push_back(std::move(text));
    }
    return out;
  };
  EXPECT_EQ(content_checked(kZor), 0u);
  EXPECT_TRUE(spot_checks_told().empty());
  EXPECT_EQ(event_texts("warn"), std::vector<std::string>{std::string(kRefused)});
  EXPECT_EQ(status_snapshot(*node_).last_error, kRefused);

  // Written again: the same checks mark their blocks and say so; no second warning.
  execute("PRAGMA query_only=0");
  configure_ = [](FakeEnv& env) { env.max_passes = 1; };
  run();
  EXPECT_EQ(content_checked(kZor), 4u);  // 9, 10, 11 and the spot check's 0
  EXPECT_EQ(spot_checks_told(),
            std::vector<std::string>{"Stichprobe cold:zor #0: unverändert, Inhalt stimmt"});
  EXPECT_EQ(event_texts("warn").size(), 1u);
}

TEST_F(EngineTest, LedgerThatIsNotDueGetsNoContentChecks) {
  start(40, NodeConfig{.ledgers = {"cold:zor"}});
  configure_ = [](FakeEnv& env) { env.max_passes = 5; };  // 10 s: the ledger is not due again
  run();
  EXPECT_EQ(stats_reads(kZor), 1u);
  EXPECT_EQ(count(Endpoint::kBlock), 3u);
  EXPECT_EQ(content_checked(kZor), 3u);
}

TEST_F(EngineTest, PausedOrWithoutIdentityPassesOnlyWaitAndOverdueWorkRunsAfter) {
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "no identity");
    TearDown();
    SetUp();
    auto& node = start(30, NodeConfig{.spot_check_interval_secs = 900});
    if (paused) {
      node.set_paused(true);
    } else {
      ASSERT_TRUE(store_->remove().has_value());
    }
    configure_ = [&](FakeEnv& env) {
      env.max_passes = 4;
      env.extra_wait_ms = 1'000'000;  // an hour and more goes by
      env.after_pass = [&](int pass) {
        if (pass == 3) {
          EXPECT_TRUE(net_->requests().empty());
          if (paused) {
            node.set_paused(false);
          } else {
            pair();
          }
        }
      };
    };
    run();
    // The fourth pass runs everything at once: both syncs, the spot check, the check cycle, me.
    EXPECT_EQ(stats_reads(kZor), 1u);
    EXPECT_EQ(stats_reads(kZoc), 1u);
    EXPECT_EQ(env().draws.size(), 2u);  // a ledger, then a height
    EXPECT_EQ(net_->service().checks().size(), 2u);
    EXPECT_EQ(count(Endpoint::kMe), 1u);
  }
}

TEST_F(EngineTest, SpotCheckChoosesALedgerAndAHeightAndSaysSo) {
  const struct {
    std::uint64_t ledger_index;
    bool top;  // the tip itself, else height 0
    std::string_view event;
  } cases[] = {
      {0, false, "Stichprobe cold:zor #0: unverändert, Inhalt stimmt"},
      {1, true, "Stichprobe cold:zoc #24: unverändert, Inhalt stimmt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    TearDown();
    SetUp();
    start(25, NodeConfig{.content_checks_per_sync = 0, .spot_check_interval_secs = 0});
    configure_ = [&](FakeEnv& env) {
      env.pick = [&](std::uint64_t max) { return max == 1 ? c.ledger_index : (c.top ? max : 0); };
    };
    run();
    EXPECT_EQ(env().draws, (std::vector<std::uint64_t>{1, 24}));
    EXPECT_EQ(event_texts("ok"), std::vector<std::string>{std::string(c.event)});
    EXPECT_EQ(count(Endpoint::kBlock), 1u);
  }
}

TEST_F(EngineTest, SpotCheckOfAnEmptyCopyOnlyMovesItsTime) {
  start(25);
  net_->add_fault(Fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kStats});
  configure_ = [](FakeEnv& env) {
    env.max_passes = 3;
    env.after_pass = [&env](int pass) {
      if (pass == 1) env.elapse(1'400'000);  // past the first spot check's time
    };
  };
  run();
  // Due in the second pass: a ledger is drawn, no height. The third pass finds the next spot
  // check 15 minutes or more away.
  EXPECT_EQ(env().draws, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(count(Endpoint::kBlock), 0u);
  EXPECT_TRUE(event_texts("ok").empty());
}

TEST_F(EngineTest, FailedSpotCheckSaysNothingItself) {
  start(25, NodeConfig{.content_checks_per_sync = 0, .spot_check_interval_secs = 0});
  net_->add_fault(Fault::answer(FaultKind::kNonJsonBody, Endpoint::kBlock));
  run();
  EXPECT_EQ(count(Endpoint::kBlock), 1u);
  EXPECT_TRUE(status_snapshot(*node_).events.empty());
}

TEST_F(EngineTest, MeAnswerIsKeptAndRejectedTokenDropsTheIdentity) {
  start(5, NodeConfig{.ledgers = {"cold:zor"}});
  net_->add_fault(Fault::answer(FaultKind::kRejectToken, Endpoint::kMe));
  configure_ = [](FakeEnv& env) { env.max_passes = 3; };
  run();
  EXPECT_EQ(count(Endpoint::kMe), 1u);
  EXPECT_FALSE(store_->load().has_value());
  const auto status = status_snapshot(*node_);
  EXPECT_EQ(status.state, "not_connected");
  EXPECT_FALSE(status.me.has_value());
  EXPECT_EQ(
      event_texts("warn"),
      std::vector<std::string>{"Dieser Knoten ist nicht mehr verbunden – bitte neu verbinden"});
  // The passes after only wait.
  EXPECT_EQ(stats_reads(kZor), 1u);
}

TEST_F(EngineTest, MeFailureOtherThanTheTokenKeepsEverythingAndRetriesInFiveMinutes) {
  start(5, NodeConfig{.ledgers = {"cold:zor"}});
  net_->add_fault(Fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kMe, .status = 502});
  configure_ = [](FakeEnv& env) { env.max_passes = 151; };  // 302 s
  run();
  EXPECT_EQ(count(Endpoint::kMe), 2u);
  const auto status = status_snapshot(*node_);
  EXPECT_EQ(status.state, "running");
  EXPECT_FALSE(status.last_error.has_value());
  EXPECT_TRUE(store_->load().has_value());
}

TEST_F(EngineTest, CheckCycleComesBackAfterTheSecondsItReturns) {
  start(5, NodeConfig{.ledgers = {"cold:zor"}}, devnet::NodeServiceSettings{.next_in_seconds = 45});
  configure_ = [](FakeEnv& env) { env.max_passes = 30; };  // 60 s
  run();
  EXPECT_EQ(net_->service().checks().size(), 2u);  // at 0 s and at 46 s
}

// What each pass ran, by the requests it made, and when on the steady clock.
struct PassRecord {
  std::uint64_t at;  // the steady clock at the pass's end
  std::size_t syncs, checks, me;
  friend bool operator==(const PassRecord&, const PassRecord&) = default;
};

TEST_F(EngineTest, WallClockSetBackOrForwardLeavesTheScheduleAsItWas) {
  const struct {
    std::string_view name;
    std::int64_t shift_ms;
  } cases[] = {
      {"left alone", 0}, {"set back an hour", -3'600'000}, {"set forward an hour", 3'600'000}};
  std::vector<PassRecord> left_alone;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start(5, NodeConfig{.ledgers = {"cold:zor"}, .content_checks_per_sync = 0});
    std::vector<PassRecord> passes;
    configure_ = [&](FakeEnv& env) {
      env.max_passes = 200;  // 400 s
      env.after_pass = [&](int pass) {
        passes.push_back(
            {env.steady, stats_reads(kZor), net_->service().checks().size(), count(Endpoint::kMe)});
        if (pass == 1) clock_ms_ += static_cast<std::uint64_t>(c.shift_ms);
      };
    };
    run();
    // The check cycle every 60 s and the `me` report every 300 s, from the first pass on; the
    // wall clock's jump neither holds them off nor brings them forward.
    std::vector<std::uint64_t> check_times, me_times, sync_times;
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const PassRecord before = i == 0 ? PassRecord{} : passes[i - 1];
      if (passes[i].checks > before.checks) check_times.push_back(passes[i].at - passes[0].at);
      if (passes[i].me > before.me) me_times.push_back(passes[i].at - passes[0].at);
      if (passes[i].syncs > before.syncs) sync_times.push_back(passes[i].at - passes[0].at);
    }
    EXPECT_EQ(check_times,
              (std::vector<std::uint64_t>{0, 60'000, 120'000, 180'000, 240'000, 300'000, 360'000}));
    EXPECT_EQ(me_times, (std::vector<std::uint64_t>{0, 300'000}));
    ASSERT_GE(sync_times.size(), 3u);
    for (std::size_t i = 1; i < sync_times.size(); ++i) {
      EXPECT_GE(sync_times[i] - sync_times[i - 1], 90'000u);
      EXPECT_LE(sync_times[i] - sync_times[i - 1], 136'000u);
    }
  }
}

TEST_F(EngineTest, AnHourAsleepRunsWhatIsDueOnceThenKeepsTheCadence) {
  start(5, NodeConfig{.ledgers = {"cold:zor"}, .content_checks_per_sync = 0});
  std::vector<PassRecord> passes;
  configure_ = [&](FakeEnv& env) {
    env.max_passes = 40;
    env.after_pass = [&](int pass) {
      passes.push_back(
          {env.steady, stats_reads(kZor), net_->service().checks().size(), count(Endpoint::kMe)});
      if (pass == 1) env.elapse(3'600'000);
    };
  };
  run();
  ASSERT_EQ(passes.size(), 40u);
  // The first pass after the sleep runs the sync, the spot check, the check cycle and the `me`
  // report once each; the passes right after run none of them again.
  EXPECT_EQ(passes[0], (PassRecord{passes[0].at, 1, 1, 1}));
  EXPECT_EQ(passes[1], (PassRecord{passes[1].at, 2, 2, 2}));
  EXPECT_EQ(env().draws.size(), 2u);  // a ledger, then a height
  for (std::size_t i = 2; i < 30; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(passes[i].checks, 2u);
    EXPECT_EQ(passes[i].syncs, 2u);
  }
  // The next check cycle 60 s after the one that woke up.
  EXPECT_EQ(passes[31].checks, 3u);
  EXPECT_EQ(passes[31].at - passes[1].at, 60'000u);
}

TEST_F(EngineTest, StopValueIsReadAtTheStartOfEachPass) {
  start(5);
  auto [sender, receiver] = make_engine_stop();
  sender.send(true);
  FakeEnv env(clock_ms_, sender);
  run_engine(shared_node(), std::move(receiver), env);
  EXPECT_EQ(env.passes, 0);
  EXPECT_TRUE(net_->requests().empty());

  auto [sender2, receiver2] = make_engine_stop();
  { auto gone = std::move(sender2); }  // the sending end released: ends as for true
  run_engine(shared_node(), std::move(receiver2), env);
  EXPECT_EQ(env.passes, 0);
}

// Every ledger holds `length` blocks again, and the person was told once of the copy set aside.
void expect_refilled_after_one_damage(NodeShared& node, std::uint64_t length,
                                      const std::vector<std::string>& warnings) {
  for (const auto& row : status_snapshot(node).ledgers) {
    SCOPED_TRACE(row.ledger);
    EXPECT_EQ(row.blocks, length);
    EXPECT_EQ(row.verified_tip, length - 1);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Kopie beschädigt – beiseitegelegt als register.db.damaged-"))
      << warnings[0];
}

TEST_F(EngineTest, CopyFoundDamagedInAPassIsSetAsideAndEveryLedgerFillsItAgain) {
  start(300, NodeConfig{.content_checks_per_sync = 0});
  configure_ = [this](FakeEnv& env) {
    env.max_passes = 3;
    env.after_pass = [this, &env](int pass) {
      env.extra_wait_ms = 0;
      if (pass != 1) return;
      // Both ledgers caught up; the file is damaged, and the next pass finds both due.
      test::break_block_table((dir_ / "register.db").string());
      env.extra_wait_ms = 200'000;
    };
  };
  run();
  // Pass 2 met the damage in the sync of the first ledger and replaced the copy before the
  // second; pass 3 filled the first again.
  expect_refilled_after_one_damage(*node_, 300, event_texts("warn"));
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("register.db.damaged-") && !name.ends_with("-wal") &&
        !name.ends_with("-shm")) {
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(stats_reads(kZor), 3u);
  EXPECT_EQ(stats_reads(kZoc), 2u);
}

TEST_F(EngineTest, CopyDamagedBeforeTheStartIsFoundByTheFirstReadOfTheWholeCopy) {
  start(3000, NodeConfig{.content_checks_per_sync = 0});
  ASSERT_TRUE(sync_ledger(*node_, kZor));  // three chunks
  // The copy on disk loses 20 pages while the node is away; its next start opens it.
  const std::string path = (dir_ / "register.db").string();
  { auto closed = std::move(node_->db); }
  test::overwrite_pages(path, 10, 30);
  auto reopened = RegisterDb::open(path);
  ASSERT_TRUE(reopened && reopened->apply_schema());
  node_->db = std::move(*reopened);

  configure_ = [](FakeEnv& env) { env.max_passes = 2; };
  run();
  expect_refilled_after_one_damage(*node_, 3000, event_texts("warn"));
  std::lock_guard lock(node_->db_mutex);
  EXPECT_EQ(node_->db.quick_check().value(), std::nullopt);
}

}  // namespace
}  // namespace orvanta
