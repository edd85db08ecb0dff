#include "orvanta/store_health.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "devnet_node.h"
#include "orvanta/alarm.h"
#include "orvanta/content_check.h"
#include "orvanta/engine_log.h"
#include "orvanta/sync.h"
#include "orvanta/white_space.h"
#include "store/damage_helpers.h"
#include "store/refusing_vfs.h"
#include "store/unwritable_file.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;

constexpr std::string_view kReadOnlyText =
    "Kopie kann nicht gespeichert werden: attempt to write a readonly database";
constexpr std::string_view kFullText =
    "Kopie kann nicht gespeichert werden: database or disk is full";

class StoreHealthTest : public testing::DevnetNodeFixture {
 public:
  std::string db_file() const { return (dir_ / "register.db").string(); }
  void execute(std::string_view sql) {
    std::lock_guard lock(node_->db_mutex);
    ASSERT_TRUE(node_->db.execute(sql).has_value()) << sql;
  }
  // Closes the node's connection, so that every page is in the file itself.
  void close_copy() {
    std::lock_guard lock(node_->db_mutex);
    node_->db = RegisterDb::without_copy(db_file());
  }
  // Opens the copy as the program does at start.
  void open_copy_as_at_start() {
    auto copy = open_register_copy(db_file(), node_->now());
    ASSERT_TRUE(copy) << copy.error().text();
    ASSERT_FALSE(copy->damaged);
    std::lock_guard lock(node_->db_mutex);
    node_->db = std::move(copy->db);
  }
  std::optional<test::UnwritableFile> unwritable_;

  std::optional<std::string> meta(std::string_view key) {
    std::lock_guard lock(node_->db_mutex);
    return node_->db.meta_get(key).value();
  }

 protected:
  void SetUp() override {
    DevnetNodeFixture::SetUp();
    log_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    engine_logger()->sinks().push_back(log_);
  }
  void TearDown() override {
    std::erase(engine_logger()->sinks(), log_);
    DevnetNodeFixture::TearDown();
  }

  std::size_t block_reads() {
    return requests_to(Endpoint::kChunk).size() + requests_to(Endpoint::kPage).size();
  }
  std::size_t log_count(std::string_view text) const {
    const std::string log = log_text_.str();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_;
};

// The file cannot be written when the program opens it (another owner after a restore, an
// immutable file, a mount that was read-only at start): SQLite opens it for reading alone.
void refuse_the_file_at_open(StoreHealthTest& t, NodeShared& node) {
  t.close_copy();
  t.unwritable_.emplace(t.db_file());
  if (!t.unwritable_->refuse()) {
    t.unwritable_.reset();
    t.open_copy_as_at_start();
    GTEST_SKIP() << "this user can make no file unwritable here (neither the immutable flag nor "
                    "the mode stops its writes)";
  }
  t.open_copy_as_at_start();
  std::lock_guard lock(node.db_mutex);
  ASSERT_TRUE(node.db.is_read_only());
}

// A copy that cannot be written is found before any block is read for it, is said once, and is
// written again by itself once it can be.
struct UnwritableCase {
  const char* name;
  std::function<void(StoreHealthTest&, NodeShared&)> refuse;
  std::function<void(StoreHealthTest&, NodeShared&)> allow;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableCopyTest : public StoreHealthTest,
                           public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableCopyTest, SaysSoOnceReadsNothingAndGoesOnWhenWritable) {
  auto& node = start(1500);
  GetParam().refuse(*this, node);
  if (IsSkipped() || HasFatalFailure()) return;

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));  // back after the normal interval
  EXPECT_EQ(requests_to(Endpoint::kStats).size(), 1u);
  EXPECT_EQ(block_reads(), 0u);
  auto snap = status_snapshot(node);
  EXPECT_EQ(snap.last_error, kReadOnlyText);
  EXPECT_EQ(event_texts("warn"), std::vector<std::string>{std::string(kReadOnlyText)});
  EXPECT_EQ(log_count(kReadOnlyText), 2u);  // the warning line and the event's line
  EXPECT_EQ(snap.ledgers[0].register_tip, 1499u);
  EXPECT_FALSE(snap.ledgers[0].verified_tip.has_value());

  // Still refused: still nothing read, and no second warning.
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(block_reads(), 0u);
  EXPECT_EQ(event_texts("warn").size(), 1u);

  GetParam().allow(*this, node);
  bool caught_up = false;
  for (int i = 0; i < 3 && !caught_up; ++i) caught_up = sync_ledger(node, "cold:zor");
  EXPECT_TRUE(caught_up);
  EXPECT_EQ(stored_blocks("cold:zor"), 1500u);
  EXPECT_EQ(status_snapshot(node).ledgers[0].verified_tip, 1499u);
  EXPECT_EQ(event_texts("warn").size(), 1u);
  EXPECT_EQ(log_count("Kopie wird wieder gespeichert"), 1u);

  // Refused again after it was written: said again.
  GetParam().refuse(*this, node);
  if (IsSkipped() || HasFatalFailure()) return;
  net_->grow("cold:zor", 10);
  const auto reads_before = block_reads();
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(block_reads(), reads_before);
  EXPECT_EQ(event_texts("warn").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UnwritableCopyTest,
    ::testing::Values(
        UnwritableCase{"QueryOnly",
                       [](StoreHealthTest& t, NodeShared&) { t.execute("PRAGMA query_only=1"); },
                       [](StoreHealthTest& t, NodeShared&) { t.execute("PRAGMA query_only=0"); }},
        // Made writable again, it is written by the program's
        // own copy, without a restart.
        UnwritableCase{"FileAtOpen", refuse_the_file_at_open,
                       [](StoreHealthTest& t, NodeShared&) { t.unwritable_.reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A ledger that is caught up stores nothing but content marks, so no write probe opens its copy
// again: its next due sync does, and the marks are written once the file takes them.
TEST_F(StoreHealthTest, CaughtUpLedgerMarksContentsAgainOnceTheFileIsWritable) {
  auto& node = start(300);
  ASSERT_TRUE(sync_ledger(node, "cold:zor"));
  refuse_the_file_at_open(*this, node);
  if (IsSkipped() || HasFatalFailure()) return;

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_FALSE(check_block_content(node, "cold:zor", 290));
  EXPECT_EQ(content_ok("cold:zor", 290), false);
  EXPECT_EQ(event_texts("warn"), std::vector<std::string>{std::string(kReadOnlyText)});

  unwritable_.reset();
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(check_block_content(node, "cold:zor", 290));
  EXPECT_EQ(content_ok("cold:zor", 290), true);
  EXPECT_EQ(event_texts("warn").size(), 1u);
}

TEST_F(StoreHealthTest, FullCopyFailsTheBatchVisiblyOnceAndResumesWithRoom) {
  auto& node = start(2500);
  std::int64_t pages = 0;
  {
    std::lock_guard lock(node.db_mutex);
    auto count = node.db.prepare("PRAGMA page_count", {});
    ASSERT_TRUE(count);
    ASSERT_TRUE(count->step().value_or(false));
    pages = count->column_int64(0).value();
  }
  // Room for no chunk of 1000 headers.
  execute("PRAGMA max_page_count=" + std::to_string(pages + 2));

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(stored_blocks("cold:zor"), 0u);
  auto snap = status_snapshot(node);
  EXPECT_EQ(snap.last_error, kFullText);
  EXPECT_EQ(event_texts("warn"), std::vector<std::string>{std::string(kFullText)});
  // The refused batch ended the call: the row was not tallied.
  EXPECT_FALSE(snap.ledgers[0].verified_tip.has_value());
  EXPECT_EQ(snap.ledgers[0].blocks, 0u);
  EXPECT_TRUE(net_->service().alarms().empty());

  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(event_texts("warn").size(), 1u);

  execute("PRAGMA max_page_count=1073741823");
  bool caught_up = false;
  for (int i = 0; i < 3 && !caught_up; ++i) caught_up = sync_ledger(node, "cold:zor");
  EXPECT_TRUE(caught_up);
  EXPECT_EQ(stored_blocks("cold:zor"), 2500u);
  EXPECT_EQ(event_texts("warn").size(), 1u);
}

TEST_F(StoreHealthTest, DamageMetWhileRunningSetsTheCopyAsideAndStartsAFreshOne) {
  auto& node = start(300);
  ASSERT_TRUE(sync_ledger(node, "cold:zor"));
  ASSERT_TRUE(sync_ledger(node, "cold:zoc"));
  ASSERT_EQ(status_snapshot(node).state, "running");
  EXPECT_FALSE(replace_damaged_copy_if_any(node));  // nothing met yet

  test::break_block_table(db_file());
  net_->grow("cold:zor", 5);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db.damage().has_value());
  }
  // Damage is no write failure.
  for (const auto& text : event_texts("warn"))
    EXPECT_FALSE(text.starts_with("Kopie kann nicht")) << text;

  EXPECT_TRUE(replace_damaged_copy_if_any(node));
  const std::string kept = db_file() + ".damaged-20231114-221320";
  EXPECT_TRUE(std::filesystem::is_regular_file(kept));
  EXPECT_EQ(event_texts("warn"),
            std::vector<std::string>{"Kopie beschädigt – beiseitegelegt als "
                                     "register.db.damaged-20231114-221320, wird neu geladen"});
  EXPECT_NE(log_text_.str().find("beiseitegelegt als " + kept), std::string::npos)
      << log_text_.str();
  auto snap = status_snapshot(node);
  EXPECT_EQ(snap.state, "syncing");
  for (const auto& row : snap.ledgers) {
    EXPECT_FALSE(row.verified_tip.has_value()) << row.ledger;
    EXPECT_EQ(row.blocks, 0u) << row.ledger;
  }
  EXPECT_FALSE(replace_damaged_copy_if_any(node));

  // The fresh copy fills again from the register.
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(sync_ledger(node, "cold:zoc"));
  EXPECT_EQ(stored_blocks("cold:zor"), 305u);
  EXPECT_EQ(stored_blocks("cold:zoc"), 300u);
  EXPECT_EQ(status_snapshot(node).state, "running");
  EXPECT_TRUE(net_->service().alarms().empty());
}

// Made unwritable under the open copy, the file takes what SQLite writes to its "-wal" all the
// same: a commit goes there, and only the copy into the file itself fails, unseen, until the file
// can be written again. Nothing stands still, and once writable everything is in the file.
TEST_F(StoreHealthTest, FileMadeUnwritableUnderTheOpenCopyIsWrittenOnceWritableAgain) {
  auto& node = start(1500);
  ASSERT_TRUE(sync_ledger(node, "cold:zor"));
  unwritable_.emplace(db_file());
  if (!unwritable_->refuse()) GTEST_SKIP() << "this user can make no file unwritable here";

  net_->grow("cold:zor", 500);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(stored_blocks("cold:zor"), 2000u);

  unwritable_.reset();
  net_->grow("cold:zor", 500);
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(stored_blocks("cold:zor"), 2500u);
  EXPECT_TRUE(event_texts("warn").empty());
  close_copy();
  open_copy_as_at_start();
  EXPECT_EQ(stored_blocks("cold:zor"), 2500u);
  std::lock_guard lock(node.db_mutex);
  EXPECT_EQ(node.db.quick_check().value(), std::nullopt);
}

// A damaged copy whose fresh copy cannot be made: the node holds no copy (none in memory),
// reads no block, says what is true once, tries again at each due sync, and fills the fresh copy
// on disk once it can be made.
struct NoFreshCopyCase {
  const char* name;
  test::DiskRefusal refusal;
  std::string_view reason;
};

void PrintTo(const NoFreshCopyCase& c, std::ostream* os) { *os << c.name; }

class NoFreshCopyTest : public StoreHealthTest,
                        public ::testing::WithParamInterface<NoFreshCopyCase> {};

TEST_P(NoFreshCopyTest, HoldsNoCopyReadsNothingAndFillsOnDiskOnceItCan) {
  auto& node = start(300);
  ASSERT_TRUE(sync_ledger(node, "cold:zor"));
  ASSERT_TRUE(sync_ledger(node, "cold:zoc"));
  test::break_block_table(db_file());
  {
    test::DiskRefusalScope refusal(GetParam().refusal);
    EXPECT_TRUE(sync_ledger(node, "cold:zor"));  // meets the damage
    ASSERT_TRUE(replace_damaged_copy_if_any(node));
    const std::string text = std::string(
                                 "Kopie beschädigt – beiseitegelegt als "
                                 "register.db.damaged-20231114-221320, neue Kopie kann "
                                 "nicht angelegt werden: ") +
                             std::string(GetParam().reason);
    EXPECT_EQ(event_texts("warn"), std::vector<std::string>{text});
    EXPECT_EQ(status_snapshot(node).last_error, text);
    EXPECT_TRUE(std::filesystem::is_regular_file(db_file() + ".damaged-20231114-221320"));
    {
      std::lock_guard lock(node.db_mutex);
      EXPECT_FALSE(node.db.is_open());
      EXPECT_FALSE(node.db.stored_tip("cold:zor"));
      EXPECT_FALSE(node.db.insert_blocks(std::vector<Block>{}));
    }

    // Every due sync tries again and reads no block.
    const auto reads_before = block_reads();
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(sync_ledger(node, i % 2 == 0 ? "cold:zor" : "cold:zoc"));
    }
    EXPECT_EQ(block_reads(), reads_before);
    EXPECT_EQ(event_texts("warn").size(), 1u);
    EXPECT_EQ(status_snapshot(node).last_error, text);
    std::lock_guard lock(node.db_mutex);
    EXPECT_FALSE(node.db.is_open());
  }

  // Room again: the next due sync makes the fresh copy on disk, and it fills.
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_TRUE(sync_ledger(node, "cold:zoc"));
  EXPECT_EQ(stored_blocks("cold:zor"), 300u);
  EXPECT_EQ(stored_blocks("cold:zoc"), 300u);
  EXPECT_EQ(status_snapshot(node).state, "running");
  close_copy();
  open_copy_as_at_start();
  EXPECT_EQ(stored_blocks("cold:zor"), 300u);
  EXPECT_EQ(event_texts("warn").size(), 1u);
  EXPECT_TRUE(net_->service().alarms().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Disks, NoFreshCopyTest,
    ::testing::Values(NoFreshCopyCase{"Full", test::DiskRefusal::kFull, "database or disk is full"},
                      NoFreshCopyCase{"NoNewFile", test::DiskRefusal::kNoNewFile,
                                      "unable to open database file"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Overwrites pages of the block table that the `meta` table does not use, so that the whole read
// of the copy finds it damaged while `meta` still answers.
void damage_outside_meta(const std::string& path) {
  std::vector<std::int64_t> meta_pages;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE tbl_name='meta'", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) meta_pages.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  ASSERT_FALSE(meta_pages.empty());
  for (int index = 8; index < 16; ++index) {
    // Page numbers count from 1; the file's first page holds the schema.
    if (std::ranges::find(meta_pages, index + 1) == meta_pages.end()) {
      test::overwrite_pages(path, index, index + 1);
    }
  }
}

// Replaces `from` in the file's bytes by `to` of the same length, as a disk that loses a few bytes
// of one value does.
void damage_bytes(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = read_file(path);
  const auto at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The pins and the marks of accepted alarms outlive a damaged copy, when they read cleanly.
class CarriedMetaTest : public StoreHealthTest {
 protected:
  // Both ledgers caught up and an alarm accepted; then the copy is closed, damaged by `damage`,
  // opened again and found damaged by the whole read, and replaced.
  void caught_up_then_damaged(const std::function<void()>& damage) {
    auto& node = start(600);
    ASSERT_TRUE(sync_ledger(node, "cold:zor"));
    ASSERT_TRUE(sync_ledger(node, "cold:zoc"));
    report_alarm(node, kAccepted);
    ASSERT_EQ(net_->service().alarms().size(), 1u);
    ASSERT_TRUE(meta("alarm:cold:zor:7:merkle_mismatch").has_value());
    close_copy();
    damage_outside_meta(db_file());
    damage();
    open_copy_as_at_start();
    check_whole_copy(node);
    ASSERT_TRUE(replace_damaged_copy_if_any(node));
  }
  std::string pinned_pem(std::string_view ledger) {
    return std::string(trim_white_space(net_->operator_key_pem(ledger).value()));
  }

  const AlarmReport kAccepted{.ledger = "cold:zor",
                              .height = 7,
                              .kind = "merkle_mismatch",
                              .text = "Inhalt passt nicht zur Wurzel im Block"};
};

TEST_F(CarriedMetaTest, PinsAndAcceptedAlarmsOutliveADamagedCopy) {
  caught_up_then_damaged([] {});
  EXPECT_EQ(meta("operator_pem:cold:zor"), pinned_pem("cold:zor"));
  EXPECT_EQ(meta("operator_pem:cold:zoc"), pinned_pem("cold:zoc"));
  EXPECT_EQ(meta("content_from:cold:zor"), std::nullopt);  // the fresh copy has no blocks
  EXPECT_EQ(stored_blocks("cold:zor"), 0u);

  // The accepted alarm is not reported again.
  const auto alarm_events = event_texts("alarm").size();
  report_alarm(*node_, kAccepted);
  EXPECT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(event_texts("alarm").size(), alarm_events);

  // A key change met by the fresh copy is a key change, and the pin stays.
  const auto pin = meta("operator_pem:cold:zor");
  net_->add_fault(Fault::key(FaultKind::kChangeOperatorKey, "cold:zor"));
  EXPECT_TRUE(sync_ledger(*node_, "cold:zor"));
  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[1].kind, "operator_key_changed");
  EXPECT_EQ(stored_blocks("cold:zor"), 0u);
  EXPECT_EQ(meta("operator_pem:cold:zor"), pin);
}

TEST_F(CarriedMetaTest, DamagedPinIsLeftBehindSaidInTheLogAndPinnedAnew) {
  std::string pem;
  caught_up_then_damaged([&] {
    pem = pinned_pem("cold:zor");
    // Ten characters of the key's own Base64 text lost (its first 16 name the algorithm, which
    // every key shares).
    const std::string body = pem.substr(pem.find('\n') + 1 + 20, 10);
    damage_bytes(db_file(), body, std::string(10, '!'));
  });
  EXPECT_EQ(meta("operator_pem:cold:zor"), std::nullopt);
  EXPECT_EQ(meta("operator_pem:cold:zoc"), pinned_pem("cold:zoc"));
  EXPECT_TRUE(meta("alarm:cold:zor:7:merkle_mismatch").has_value());
  EXPECT_NE(log_text_.str().find("nicht übernommen, wird neu festgehalten: operator_pem:cold:zor: "
                                 "kein lesbarer Schlüssel"),
            std::string::npos)
      << log_text_.str();

  // The register's key is pinned anew, as at first sight, and raises nothing.
  EXPECT_TRUE(sync_ledger(*node_, "cold:zor"));
  EXPECT_EQ(meta("operator_pem:cold:zor"), pem);
  EXPECT_EQ(stored_blocks("cold:zor"), 600u);
  EXPECT_EQ(net_->service().alarms().size(), 1u);
}

}  // namespace
}  // namespace orvanta
