#include "orvanta/store_health.h"

#include <functional>
#include <ostream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "devnet_node.h"
#include "orvanta/engine_log.h"
#include "orvanta/sync.h"
#include "store/damage_helpers.h"

namespace orvanta {
namespace {

using devnet::Endpoint;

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
  net_->grow("cold:zor", 10);
  const auto reads_before = block_reads();
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(block_reads(), reads_before);
  EXPECT_EQ(event_texts("warn").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, UnwritableCopyTest,
                         ::testing::Values(UnwritableCase{"QueryOnly",
                                                          [](StoreHealthTest& t, NodeShared&) {
                                                            t.execute("PRAGMA query_only=1");
                                                          },
                                                          [](StoreHealthTest& t, NodeShared&) {
                                                            t.execute("PRAGMA query_only=0");
                                                          }},
                                           // The file itself opened read-only, as one owned by
                                           // another user or on a read-only mount is.
                                           UnwritableCase{"ReadOnlyFile",
                                                          [](StoreHealthTest& t, NodeShared& node) {
                                                            auto ro = RegisterDb::open(
                                                                "file:" + t.db_file() + "?mode=ro");
                                                            ASSERT_TRUE(ro) << ro.error().text();
                                                            std::lock_guard lock(node.db_mutex);
                                                            node.db = std::move(*ro);
                                                          },
                                                          [](StoreHealthTest& t, NodeShared& node) {
                                                            auto rw = RegisterDb::open(t.db_file());
                                                            ASSERT_TRUE(rw) << rw.error().text();
                                                            std::lock_guard lock(node.db_mutex);
                                                            node.db = std::move(*rw);
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace orvanta
