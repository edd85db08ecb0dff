#include "orvanta/sync.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>

#include "devnet_node.h"
#include "orvanta/engine_log.h"
#include "orvanta/white_space.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;

class SyncTest : public testing::DevnetNodeFixture {
 protected:
  std::ostringstream log_text_;
  std::optional<std::string> meta(std::string_view key) {
    std::lock_guard lock(node_->db_mutex);
    return node_->db.meta_get(key).value();
  }
  // Syncs until the ledger caught up; fails the test after `max_calls`.
  void catch_up(std::string_view ledger, int max_calls = 10) {
    for (int i = 0; i < max_calls; ++i) {
      if (sync_ledger(*node_, ledger)) return;
    }
    ADD_FAILURE() << "not caught up after " << max_calls << " calls";
  }
};

TEST_F(SyncTest, FreshCopyCatchesUpFromChunksThenPages) {
  auto& node = start(2346);  // heights 0 to 2345
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));

  EXPECT_EQ(requests_to(Endpoint::kChunk).size(), 2u);  // 0.csv and 1.csv
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), 4u);   // 2000, 2100, 2200, 2300
  EXPECT_EQ(stored_blocks("cold:zor"), 2346u);
  EXPECT_EQ(meta("content_from:cold:zor"), "2325");
  EXPECT_EQ(meta("operator_pem:cold:zor"),
            std::string(trim_white_space(*net_->operator_key_pem("cold:zor"))));

  auto snap = status_snapshot(node);
  const auto& row = snap.ledgers[0];
  EXPECT_EQ(row.register_tip, 2345u);
  EXPECT_EQ(row.verified_tip, 2345u);
  EXPECT_EQ(row.verified_hash, net_->block_hash("cold:zor", 2345));
  EXPECT_EQ(row.blocks, 2346u);
  EXPECT_EQ(row.content_checked, 0u);
  EXPECT_FALSE(row.problem.has_value());
  // The other ledger has no register tip yet.
  EXPECT_EQ(snap.state, "syncing");

  EXPECT_TRUE(sync_ledger(node, "cold:zoc"));
  EXPECT_EQ(status_snapshot(node).state, "running");
  EXPECT_TRUE(net_->service().alarms().empty());

  // The register grows: the copy continues with pages from its tip and the state follows.
  net_->grow("cold:zor", 10);
  sync_ledger(node, "cold:zoc");
  EXPECT_EQ(status_snapshot(node).state, "running");
  const auto pages_before = requests_to(Endpoint::kPage).size();
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), pages_before + 1);
  EXPECT_EQ(stored_blocks("cold:zor"), 2356u);
  EXPECT_EQ(meta("content_from:cold:zor"), "2325");  // never moved once written
  EXPECT_EQ(status_snapshot(node).state, "running");
}

TEST_F(SyncTest, LongLedgerTakesSeveralCallsAndResumesWithChunks) {
  auto& node = start(6000);
  EXPECT_FALSE(sync_ledger(node, "cold:zor"));  // chunks 0-3, then ten pages 4000-4999
  EXPECT_EQ(stored_blocks("cold:zor"), 5000u);
  EXPECT_EQ(requests_to(Endpoint::kChunk).size(), 4u);
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), 10u);
  EXPECT_FALSE(meta("content_from:cold:zor").has_value());
  EXPECT_EQ(status_snapshot(node).ledgers[0].verified_tip, 4999u);

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));  // chunk 5 completes the copy
  EXPECT_EQ(requests_to(Endpoint::kChunk).size(), 5u);
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), 10u);
  EXPECT_EQ(stored_blocks("cold:zor"), 6000u);
  EXPECT_EQ(meta("content_from:cold:zor"), "5979");
}

TEST_F(SyncTest, ShortTipBelowContentDepthStartsContentChecksAtZero) {
  auto& node = start(13);  // tip 12, depth 20
  EXPECT_TRUE(sync_ledger(node, "cold:zoc"));
  EXPECT_EQ(meta("content_from:cold:zoc"), "0");
  EXPECT_EQ(requests_to(Endpoint::kChunk).size(), 0u);
}

TEST_F(SyncTest, ShortChunkHandsOverToPages) {
  auto& node = start(1500);
  net_->add_fault(
      Fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kChunk, .status = 404});
  EXPECT_FALSE(sync_ledger(node, "cold:zor"));  // ten pages: 0 to 999
  EXPECT_EQ(stored_blocks("cold:zor"), 1000u);
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), 10u);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));  // chunk 1 is incomplete: pages again
  EXPECT_EQ(requests_to(Endpoint::kChunk).size(), 1u);
  EXPECT_EQ(stored_blocks("cold:zor"), 1500u);
  EXPECT_TRUE(net_->service().alarms().empty());
}

TEST_F(SyncTest, FailedStoreEndsTheCallBeforeLaterBatchesTakeEffect) {
  auto& node = start(5000);
  {
    // The store of chunk 1 fails inside the database, and only after its first 500 rows went
    // in slowly: long after chunk 2, read and verified meanwhile, could have been judged.
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db
                    .execute("CREATE TRIGGER refuse BEFORE INSERT ON blocks WHEN NEW.height = 1500 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .has_value());
    ASSERT_TRUE(node.db
                    .execute("CREATE TEMP TRIGGER slow AFTER INSERT ON main.blocks WHEN "
                             "NEW.height >= 1000 BEGIN SELECT count(*) FROM (WITH RECURSIVE "
                             "n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 300) "
                             "SELECT x FROM n); END;")
                    .has_value());
  }
  // Chunk 2 is bad, but it is never judged: the batch before it did not get stored.
  net_->add_fault(Fault::block(FaultKind::kBadHash, "cold:zor", 2500));
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(net_->service().alarms().empty());
  EXPECT_TRUE(event_texts("alarm").empty());
  EXPECT_EQ(stored_blocks("cold:zor"), 1000u);  // chunk 0 only
  const auto row = status_snapshot(node).ledgers[0];
  EXPECT_FALSE(row.verified_tip.has_value());  // the call ended before the tally
  EXPECT_EQ(row.blocks, 0u);
  EXPECT_EQ(row.register_tip, 4999u);
}

// A batch that ends the call (refused by an alarm, or failing to store) ends it at once: the reads
// already under way ahead of it are stopped, and the call returns as soon as they have ended,
// without waiting for the answer to one of them, which the register holds back far longer than
// the test runs.
struct EndingCase {
  const char* name;
  std::uint64_t length;
  std::optional<Fault> block_fault;
  std::optional<std::uint64_t> refuse_store_at;  // a trigger makes the batch holding it fail
  Endpoint slow_endpoint;
  std::uint64_t slow_from;  // a read ahead, held back
  // Reads up to the ending batch, made whatever the timing; and the reads ahead that may have
  // reached the register before they were abandoned.
  std::set<std::string> chunks_read, chunks_ahead;
  std::set<std::string> pages_read, pages_ahead;
  std::optional<std::string> alarm_kind;
  std::uint64_t stored;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class SyncEndingTest : public SyncTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  std::multiset<std::string> arguments(Endpoint endpoint) const {
    std::multiset<std::string> out;
    for (const auto& r : requests_to(endpoint)) out.insert(r.argument);
    return out;
  }
};

TEST_P(SyncEndingTest, ReturnsWithoutWaitingForTheAnswersAhead) {
  const auto& c = GetParam();
  auto& node = start(c.length);
  if (c.block_fault) net_->add_fault(*c.block_fault);
  if (c.refuse_store_at) {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(
        node.db
            .execute(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON blocks WHEN "
                                 "NEW.height = {} BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                 *c.refuse_store_at))
            .has_value());
  }
  Fault slow = Fault::answer(FaultKind::kSlowAnswer, c.slow_endpoint);
  slow.delay = std::chrono::seconds(30);
  slow.from = c.slow_from;
  net_->add_fault(slow);

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  // The held-back answer has not gone out: the call did not wait for it.
  EXPECT_EQ(net_->delayed_answers_sent(), 0u);

  // Each read at most once: the reads up to the ending batch, and beyond them only reads ahead.
  const auto expect_reads = [](const std::multiset<std::string>& read,
                               const std::set<std::string>& needed,
                               const std::set<std::string>& ahead) {
    for (const auto& r : needed) EXPECT_EQ(read.count(r), 1u) << r;
    for (const auto& r : read) {
      EXPECT_TRUE(needed.contains(r) || ahead.contains(r)) << r;
      EXPECT_EQ(read.count(r), 1u) << r;
    }
  };
  expect_reads(arguments(Endpoint::kChunk), c.chunks_read, c.chunks_ahead);
  expect_reads(arguments(Endpoint::kPage), c.pages_read, c.pages_ahead);

  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), c.alarm_kind ? 1u : 0u);
  if (c.alarm_kind) {
    EXPECT_EQ(alarms[0].kind, *c.alarm_kind);
  }
  EXPECT_EQ(stored_blocks("cold:zor"), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Endings, SyncEndingTest,
                         ::testing::Values(
                             // Chunks 0 to 2 are due; chunk 0 is refused.
                             EndingCase{"RefusedChunk",
                                        3000,
                                        Fault::block(FaultKind::kBadHash, "cold:zor", 500),
                                        std::nullopt,
                                        Endpoint::kChunk,
                                        1000,
                                        {"0"},
                                        {"1", "2"},
                                        {},
                                        {},
                                        "hash_mismatch",
                                        0},
                             // Pages 0 to 300 are due; page 100 is refused.
                             EndingCase{"RefusedPage",
                                        350,
                                        Fault::block(FaultKind::kBadSignature, "cold:zor", 150),
                                        std::nullopt,
                                        Endpoint::kPage,
                                        200,
                                        {},
                                        {},
                                        {"0", "100"},
                                        {"200", "300"},
                                        "signature_invalid",
                                        100},
                             // Chunks 0 to 3 are due, then pages; chunk 1 fails to store, and the
                             // held-back chunk 2 keeps the pages from being planned.
                             EndingCase{"FailedStore",
                                        5000,
                                        std::nullopt,
                                        1500,
                                        Endpoint::kChunk,
                                        2000,
                                        {"0", "1"},
                                        {"2", "3"},
                                        {},
                                        {},
                                        std::nullopt,
                                        1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads that fail in the middle of a catch-up end their phase without a word: what was stored
// stays, nothing is raised, and a bad chunk hands over to pages.
struct ReadFailureCase {
  const char* name;
  Fault fault;
  bool first_result;
  std::uint64_t stored_after_first;
  bool catches_up;  // in later calls, while the fault stays
};

class SyncReadFailureTest : public SyncTest,
                            public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(SyncReadFailureTest, EndsThePhaseQuietly) {
  const auto& c = GetParam();
  auto& node = start(2500);
  net_->add_fault(c.fault);
  EXPECT_EQ(sync_ledger(node, "cold:zor"), c.first_result);
  EXPECT_EQ(stored_blocks("cold:zor"), c.stored_after_first);
  bool caught_up = false;
  for (int i = 0; i < 3 && !caught_up; ++i) caught_up = sync_ledger(node, "cold:zor");
  EXPECT_EQ(caught_up, c.catches_up);
  EXPECT_EQ(stored_blocks("cold:zor"), c.catches_up ? 2500u : c.stored_after_first);
  EXPECT_TRUE(net_->service().alarms().empty());
  const auto snap = status_snapshot(node);
  EXPECT_FALSE(snap.ledgers[0].problem.has_value());
  EXPECT_FALSE(snap.last_error.has_value());
}

Fault page_fault(FaultKind kind) { return Fault::answer(kind, Endpoint::kPage); }

INSTANTIATE_TEST_SUITE_P(
    ReadFailures, SyncReadFailureTest,
    ::testing::Values(
        // Chunk 1 does not read: pages carry on from 1000.
        ReadFailureCase{"ChunkShortRow", Fault::block(FaultKind::kChunkShortRow, "cold:zor", 1500),
                        false, 2000, true},
        ReadFailureCase{"ChunkMalformedRow",
                        Fault::block(FaultKind::kChunkMalformedRow, "cold:zor", 1000), false, 2000,
                        true},
        // Pages never read: the chunks stay stored and the copy stays behind.
        ReadFailureCase{"TruncatedPage", page_fault(FaultKind::kTruncatedBody), false, 2000, false},
        ReadFailureCase{"NonJsonPage", page_fault(FaultKind::kNonJsonBody), false, 2000, false},
        ReadFailureCase{"OversizePage", page_fault(FaultKind::kOversizeBody), false, 2000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, DecodedKeyStaysForTheRunEvenWhenThePinIsWrittenAgain) {
  auto& node = start(300);
  catch_up("cold:zor");
  {
    // The pin is lost (a repaired database); the register now names another key.
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db.execute("DELETE FROM meta WHERE key = 'operator_pem:cold:zor'"));
  }
  net_->add_fault(Fault::key(FaultKind::kChangeOperatorKey, "cold:zor"));
  net_->grow("cold:zor", 5);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  // The new text is pinned, but the blocks are still checked with the key decoded first in this
  // run: the operator's blocks keep verifying and nothing is raised.
  const auto pin = meta("operator_pem:cold:zor");
  ASSERT_TRUE(pin.has_value());
  EXPECT_NE(*pin, std::string(trim_white_space(*net_->operator_key_pem("cold:zor"))));
  EXPECT_TRUE(pin->starts_with("-----BEGIN PUBLIC KEY-----"));
  EXPECT_EQ(stored_blocks("cold:zor"), 305u);
  EXPECT_TRUE(net_->service().alarms().empty());
}

TEST_F(SyncTest, StatusReadersAndPauseRunAlongsideACatchUp) {
  auto& node = start(6000);
  std::atomic<bool> done{false};
  std::thread shell([&] {
    // What the window and the tray do while the engine works.
    for (int i = 0; !done; ++i) {
      const auto snap = status_snapshot(node);
      EXPECT_EQ(snap.ledgers.size(), 2u);
      node.set_paused(i % 2 == 0);
      push_event(node, "ok", "tick");
    }
  });
  bool caught_up = false;
  for (int i = 0; i < 5 && !caught_up; ++i) caught_up = sync_ledger(node, "cold:zor");
  done = true;
  shell.join();
  EXPECT_TRUE(caught_up);
  EXPECT_EQ(stored_blocks("cold:zor"), 6000u);
  EXPECT_EQ(status_snapshot(node).ledgers[0].verified_tip, 5999u);
  EXPECT_LE(status_snapshot(node).events.size(), kMaxEvents);
}

TEST_F(SyncTest, UnreachableRegisterSetsLastErrorOnly) {
  auto& node = start(50);
  net_->add_fault(
      Fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kStats, .status = 503});
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  const auto snap = status_snapshot(node);
  EXPECT_EQ(snap.last_error, "Register nicht erreichbar: HTTP 503");
  EXPECT_FALSE(snap.ledgers[0].register_tip.has_value());
  EXPECT_EQ(stored_blocks("cold:zor"), 0u);
}

TEST_F(SyncTest, PausedStateIsLeftAlone) {
  auto& node = start(30);
  node.status.state = "paused";
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(sync_ledger(node, "cold:zoc"));
  EXPECT_EQ(status_snapshot(node).state, "paused");
}

// Every alarm that synchronisation raises: the fault, when it is switched on (before the first
// call, or after the copy caught up), and what the alarm must say.
struct AlarmCase {
  const char* name;
  Fault fault;
  bool after_catch_up;
  std::string kind;
  std::uint64_t height;
  std::string text;
  std::uint64_t stored_after;  // blocks of cold:zor in the copy after the alarm
};

class SyncAlarmTest : public SyncTest, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(SyncAlarmTest, RaisesTheAlarmOnceAndStoresNothingOfTheRefusedBatch) {
  const auto& c = GetParam();
  auto& node = start(2500);  // tip 2499
  if (c.after_catch_up) catch_up("cold:zor");
  net_->add_fault(c.fault);

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));  // raised again, reported only once

  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].ledger, "cold:zor");
  EXPECT_EQ(alarms[0].kind, c.kind);
  EXPECT_EQ(alarms[0].height, c.height);
  EXPECT_EQ(alarms[0].details, c.text);
  EXPECT_EQ(event_texts("alarm"), std::vector<std::string>{fmt::format("cold:zor #{}: {} ({})",
                                                                       c.height, c.text, c.kind)});
  EXPECT_EQ(status_snapshot(node).ledgers[0].problem, c.kind);
  EXPECT_FALSE(status_snapshot(node).ledgers[1].problem.has_value());
  EXPECT_EQ(stored_blocks("cold:zor"), c.stored_after);
  EXPECT_TRUE(meta(fmt::format("alarm:cold:zor:{}:{}", c.height, c.kind)).has_value());
}

const std::string kKeyText = "Der Schlüssel des Betreibers hat sich geändert";
const std::string kBadBlock = "Block passt nicht";
const std::string kGap = "Höhen nicht fortlaufend";

INSTANTIATE_TEST_SUITE_P(
    Alarms, SyncAlarmTest,
    ::testing::Values(
        AlarmCase{"KeyChanged", Fault::key(FaultKind::kChangeOperatorKey, "cold:zor"), true,
                  "operator_key_changed", 2499, kKeyText, 2500},
        AlarmCase{"KeyDroppedAfterPin", Fault::key(FaultKind::kDropOperatorKey, "cold:zor"), true,
                  "operator_key_changed", 2499, kKeyText, 2500},
        AlarmCase{"NoKeyEver", Fault::key(FaultKind::kDropOperatorKey, "cold:zor"), false,
                  "operator_key_unreadable", 2499, kKeyText, 0},
        AlarmCase{"UnreadableKey", Fault::key(FaultKind::kUnreadableOperatorKey, "cold:zor"), false,
                  "operator_key_unreadable", 2499, kKeyText, 0},
        AlarmCase{"ChainShortened", Fault::block(FaultKind::kShortenChain, "cold:zor", 2497), true,
                  "chain_shortened", 2499, "Das Register ist kürzer als die eigene Kopie", 2500},
        AlarmCase{"HistoryRewritten", Fault::block(FaultKind::kRewriteBlock, "cold:zor", 2499),
                  true, "history_rewritten", 2499, "Ein schon geprüfter Block wurde verändert",
                  2500},
        AlarmCase{"BadHashInChunk", Fault::block(FaultKind::kBadHash, "cold:zor", 500), false,
                  "hash_mismatch", 500, kBadBlock, 0},
        AlarmCase{"BadPrevInChunk", Fault::block(FaultKind::kBadPrev, "cold:zor", 1200), false,
                  "prev_mismatch", 1200, kBadBlock, 1000},
        AlarmCase{"BadSignatureInPage", Fault::block(FaultKind::kBadSignature, "cold:zor", 2150),
                  false, "signature_invalid", 2150, kBadBlock, 2100},
        AlarmCase{"GapInPage", Fault::block(FaultKind::kHeightGap, "cold:zor", 2222), false,
                  "height_gap", 2222, kGap, 2200},
        AlarmCase{"ForeignBlockInPage", Fault::block(FaultKind::kForeignBlock, "cold:zor", 2300),
                  false, "height_gap", 2300, kGap, 2300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, HistoryAlarmCarriesTheStoredThenTheServedBlock) {
  auto& node = start(300);
  catch_up("cold:zor");
  net_->add_fault(Fault::block(FaultKind::kRewriteBlock, "cold:zor", 299));
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), 1u);
  ASSERT_TRUE(alarms[0].blocks.has_value());
  const auto blocks = json::parse_value(*alarms[0].blocks);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0]["hash"], *net_->block_hash("cold:zor", 299));
  EXPECT_EQ((*blocks)[1]["hash"], net_->served_block("cold:zor", 299)->hash);
  EXPECT_NE((*blocks)[0]["hash"], (*blocks)[1]["hash"]);
  // Nothing was fetched beyond the head re-read.
  EXPECT_EQ(stored_blocks("cold:zor"), 300u);
}

TEST_F(SyncTest, UnsignedRewriteIsNoProof) {
  auto& node = start(300);
  catch_up("cold:zor");
  // The register names another head at the same height, but the block it serves there is not
  // signed by the operator: no alarm.
  net_->add_fault(Fault::block(FaultKind::kBadSignature, "cold:zor", 299));
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(net_->service().alarms().empty());
  EXPECT_FALSE(status_snapshot(node).ledgers[0].problem.has_value());
}

TEST_F(SyncTest, FailedAlarmReportsGoOutAgainUntilAccepted) {
  auto& node = start(200);
  net_->add_fault(Fault::key(FaultKind::kDropOperatorKey, "cold:zor"));
  const auto refusal = net_->add_fault(
      Fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kAlarm, .status = 502});

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(event_texts("alarm").size(), 2u);
  EXPECT_EQ(requests_to(Endpoint::kAlarm).size(), 2u);
  EXPECT_FALSE(meta("alarm:cold:zor:199:operator_key_unreadable").has_value());

  net_->remove_fault(refusal);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(event_texts("alarm").size(), 3u);
  EXPECT_EQ(net_->service().alarms().size(), 1u);

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(event_texts("alarm").size(), 3u);
  EXPECT_EQ(requests_to(Endpoint::kAlarm).size(), 3u);
  EXPECT_EQ(status_snapshot(node).ledgers[0].problem, "operator_key_unreadable");
}

TEST_F(SyncTest, RejectedTokenOnAlarmDisconnects) {
  auto& node = start(100);
  net_->add_fault(Fault::key(FaultKind::kDropOperatorKey, "cold:zoc"));
  net_->add_fault(Fault{.kind = FaultKind::kRejectToken, .endpoint = Endpoint::kAlarm});
  EXPECT_TRUE(sync_ledger(node, "cold:zoc"));
  EXPECT_FALSE(store_->load().has_value());
  EXPECT_EQ(status_snapshot(node).state, "not_connected");
}

TEST_F(SyncTest, DatabaseErrorWhileReadingThePinPinsNothingAndSaysWhy) {
  auto& node = start(100);
  catch_up("cold:zor");
  {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db.execute("ALTER TABLE meta RENAME TO meta_away").has_value());
  }
  net_->add_fault(Fault::key(FaultKind::kChangeOperatorKey, "cold:zor"));
  const auto pages_before = requests_to(Endpoint::kPage).size();
  auto log = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
  engine_logger()->sinks().push_back(log);
  const bool result = sync_ledger(node, "cold:zor");
  std::erase(engine_logger()->sinks(), log);
  EXPECT_TRUE(result);
  // The stall is visible: the status names the database's own text, and the log says which
  // ledger stands still and why.
  EXPECT_EQ(status_snapshot(node).last_error, "Datenbank nicht lesbar: no such table: meta");
  EXPECT_NE(log_text_.str().find("[warning] cold:zor: Schlüssel des Betreibers nicht lesbar, "
                                 "Abgleich angehalten: no such table: meta"),
            std::string::npos)
      << log_text_.str();
  {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db.execute("ALTER TABLE meta_away RENAME TO meta").has_value());
  }
  // The changed key was neither pinned nor let through; the next call still sees the change.
  EXPECT_EQ(meta("operator_pem:cold:zor"),
            std::string(trim_white_space(*net_->operator_key_pem("cold:zor"))));
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), pages_before);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(status_snapshot(node).ledgers[0].problem, "operator_key_changed");
}

TEST_F(SyncTest, DatabaseErrorWhileReadingTheContentStartWritesNothingAndSaysWhy) {
  auto& node = start(100);
  catch_up("cold:zor");
  ASSERT_EQ(meta("content_from:cold:zor"), "79");
  // An earlier start of 5 that the store cannot read back as text.
  const auto set_raw = [&](std::string_view value_sql) {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db
                    .execute(fmt::format(
                        "UPDATE meta SET value={} WHERE key='content_from:cold:zor'", value_sql))
                    .has_value());
  };
  set_raw("X'35'");
  auto log = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
  engine_logger()->sinks().push_back(log);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  std::erase(engine_logger()->sinks(), log);

  const std::string cause = "column 0 (`value`) holds blob, expected text";
  EXPECT_EQ(status_snapshot(node).last_error, "Datenbank nicht lesbar: " + cause);
  EXPECT_NE(
      log_text_.str().find("[warning] cold:zor: Beginn der Inhaltsprüfung nicht lesbar: " + cause),
      std::string::npos)
      << log_text_.str();
  {
    std::lock_guard lock(node.db_mutex);
    auto raw = node.db.prepare("SELECT typeof(value) FROM meta WHERE key=?1",
                               {std::string_view("content_from:cold:zor")});
    ASSERT_TRUE(raw && raw->step().value());
    EXPECT_EQ(raw->column_text(0).value(), "blob");  // not replaced by 79
  }

  // Read again by the next sync: readable, the start stays; gone, it is written.
  set_raw("'5'");
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(meta("content_from:cold:zor"), "5");
  {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db.execute("DELETE FROM meta WHERE key='content_from:cold:zor'").has_value());
  }
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(meta("content_from:cold:zor"), "79");
}

}  // namespace
}  // namespace orvanta
