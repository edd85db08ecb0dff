/*
 * Compares a block's content, fetched from the register, with the header in the node's own copy,
 * and follows the consequences. A match marks the height, a mismatch raises an alarm, and a
 * different block hash goes to the history check; where nothing can be judged, the node stays
 * quiet. Most tests first sync cold:zor from a devnet, then make the served block deviate through
 * a devnet fault or an edit in the proxy. That order matters: the stored header must be honest
 * before the served block changes.
 */
#include "orvanta/content_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devnet_node.h"
#include "orvanta/sync.h"
#include "register_proxy.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;

constexpr std::string_view kZor = "cold:zor";
constexpr std::string_view kContentText = "Inhalt passt nicht zur Wurzel im Block";

class ContentCheckTest : public testing::DevnetNodeFixture {
 protected:
  // A devnet of `length` blocks per ledger, read by the node through the test's own register,
  // with cold:zor's copy caught up (which also caches its operator key).
  NodeShared& start_synced(std::uint64_t length) {
    // Routing the node through the proxy lets a test alter block answers on their way without
    // touching the devnet's own data.
    auto& node = start(length, NodeConfig{.register_url = proxy_.register_url(),
                                          .headers_url = proxy_.headers_url()});
    for (int i = 0; i < 5 && !sync_ledger(node, kZor); ++i) {
    }
    return node;
  }

  std::vector<EventEntry> events() { return status_snapshot(*node_).events; }
  // Counts what reached the devnet, so it shows whether a check really fetched the block again.
  std::size_t block_reads() { return requests_to(Endpoint::kBlock).size(); }

  // The devnet's answer for a block, as a value to edit.
  nlohmann::json honest_block(std::uint64_t height) {
    return nlohmann::json::parse(net_->render_block(kZor, height).body);
  }

  // A member of the fixture object, so one proxy serves all cases of a table while TearDown and
  // SetUp replace the devnet behind it.
  testing::RegisterProxy proxy_{net_};
};

TEST_F(ContentCheckTest, MatchingContentMarksTheBlockAndIsQuiet) {
  auto& node = start_synced(30);
  EXPECT_TRUE(check_block_content(node, kZor, 12));
  EXPECT_EQ(true, content_ok(kZor, 12));
  // Height 13 is stored but was never checked, so its mark is false. Marks belong to single
  // heights; checking 12 says nothing about its neighbour.
  EXPECT_EQ(false, content_ok(kZor, 13));
  // Checking a verified block again checks it again.
  EXPECT_TRUE(check_block_content(node, kZor, 12));
  EXPECT_EQ(block_reads(), 2u);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(status_snapshot(node).ledgers[0].problem.has_value());
}

TEST_F(ContentCheckTest, ContentFaultsRaiseTheirAlarmOnce) {
  const struct {
    FaultKind fault;
    std::string_view kind;
  } cases[] = {
      {FaultKind::kMerkleMismatch, "merkle_mismatch"},
      {FaultKind::kCountMismatch, "tx_count_mismatch"},
      {FaultKind::kIdMismatch, "tx_id_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The devnet keeps its faults and the alarms it has accepted. Without a new one, the count of
    // exactly one alarm would fail from the second case on.
    TearDown();
    SetUp();
    auto& node = start_synced(30);
    // Added only after the sync, so the copy holds the true header and just the block fetched now
    // disagrees with it.
    net_->add_fault(Fault::block(c.fault, std::string(kZor), 15));
    EXPECT_FALSE(check_block_content(node, kZor, 15));
    EXPECT_FALSE(check_block_content(node, kZor, 15));
    EXPECT_EQ(false, content_ok(kZor, 15));
    const auto alarms = net_->service().alarms();
    ASSERT_EQ(alarms.size(), 1u);  // accepted once, so the second raise only marks the problem
    EXPECT_EQ(alarms[0].kind, c.kind);
    EXPECT_EQ(alarms[0].height, 15u);
    EXPECT_EQ(alarms[0].details, kContentText);
    // A content alarm carries no blocks, unlike the history_rewritten alarm in the next test.
    EXPECT_FALSE(alarms[0].blocks.has_value());
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].text, fmt::format("cold:zor #15: {} ({})", kContentText, c.kind));
    EXPECT_EQ(status_snapshot(node).ledgers[0].problem, c.kind);
  }
}

// When the fetched hash differs from the stored one, the content is not compared at all. The
// history check takes over and raises its own alarm, with the blocks attached, and the height
// stays unmarked.
TEST_F(ContentCheckTest, RewrittenBlockGoesToTheHistoryCheck) {
  auto& node = start_synced(30);
  net_->add_fault(Fault::block(FaultKind::kRewriteBlock, std::string(kZor), 20));
  EXPECT_FALSE(check_block_content(node, kZor, 20));
  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].kind, "history_rewritten");
  EXPECT_EQ(alarms[0].height, 20u);
  EXPECT_TRUE(alarms[0].blocks.has_value());
  EXPECT_EQ(false, content_ok(kZor, 20));
}

TEST_F(ContentCheckTest, OtherHashWithoutACachedKeyChecksNothingFurther) {
  auto& node = start_synced(30);
  {
    // The sync has cached the key, and dropping it is the only difference from the test before.
    // The history check isn't started without it, so the same rewritten block raises nothing.
    std::lock_guard lock(node.operator_keys_mutex);
    node.operator_keys.clear();
  }
  net_->add_fault(Fault::block(FaultKind::kRewriteBlock, std::string(kZor), 20));
  // Taken after the sync, which reads pages itself; only the difference counts.
  const std::size_t pages_before = requests_to(Endpoint::kPage).size();
  EXPECT_FALSE(check_block_content(node, kZor, 20));
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), pages_before);  // no history read
  EXPECT_TRUE(net_->service().alarms().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(ContentCheckTest, ReadFailuresAndMissingRowsAreSilent) {
  const struct {
    std::string_view name;
    std::optional<Fault> fault;
    std::uint64_t height;
  } cases[] = {
      {"not stored", std::nullopt, 500},
      {"404", Fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kBlock, .status = 404},
       10},
      {"oversize", Fault::answer(FaultKind::kOversizeBody, Endpoint::kBlock), 10},
      {"not JSON", Fault::answer(FaultKind::kNonJsonBody, Endpoint::kBlock), 10},
      {"gap", Fault::block(FaultKind::kHeightGap, std::string(kZor), 10), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto& node = start_synced(30);
    if (c.fault) net_->add_fault(*c.fault);
    EXPECT_FALSE(check_block_content(node, kZor, c.height));
    // One read in each case, even for height 500 in a copy of 30 blocks: a missing row doesn't
    // prevent the fetch.
    EXPECT_EQ(block_reads(), 1u);
    // Compared with true rather than false because a height that isn't stored may have no mark at
    // all, while height 10 has one that is unset.
    EXPECT_NE(content_ok(kZor, c.height), true);
    const auto status = status_snapshot(node);
    EXPECT_TRUE(status.events.empty());
    EXPECT_FALSE(status.last_error.has_value());
    EXPECT_FALSE(status.ledgers[0].problem.has_value());
  }
}

// The plain check returns a bool and can't tell these cases apart. A different hash counts as
// unchecked, not as a mismatch, because its content was never compared. Unmarked means that the
// content matched but the mark could not be written.
TEST_F(ContentCheckTest, OutcomeTellsAMismatchFromACheckThatCouldNotBeMade) {
  const struct {
    std::string_view name;
    std::optional<Fault> fault;
    std::uint64_t height;
    ContentOutcome outcome;
    bool refuse_writes = false;  // the copy takes no mark
  } cases[] = {
      {"matching", std::nullopt, 12, ContentOutcome::kMatched},
      {"mismatch", Fault::block(FaultKind::kMerkleMismatch, std::string(kZor), 12), 12,
       ContentOutcome::kMismatched},
      {"not JSON", Fault::answer(FaultKind::kNonJsonBody, Endpoint::kBlock), 12,
       ContentOutcome::kUnchecked},
      {"not stored", std::nullopt, 500, ContentOutcome::kUnchecked},
      {"another hash", Fault::block(FaultKind::kRewriteBlock, std::string(kZor), 12), 12,
       ContentOutcome::kUnchecked},
      {"mark refused", std::nullopt, 12, ContentOutcome::kUnmarked, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto& node = start_synced(30);
    if (c.fault) net_->add_fault(*c.fault);
    if (c.refuse_writes) {
      std::lock_guard lock(node.db_mutex);
      // SQLite then refuses writes on this connection but still reads. The stored header can be
      // loaded and compared, and only the final mark fails.
      ASSERT_TRUE(node.db.execute("PRAGMA query_only=1").has_value());
    }
    EXPECT_EQ(check_block_content_outcome(node, kZor, c.height), c.outcome);
    // The mark is set for a recorded match and for no other outcome, so a refused write must leave
    // it unset too.
    EXPECT_EQ(content_ok(kZor, c.height) == true, c.outcome == ContentOutcome::kMatched);
  }
}

TEST_F(ContentCheckTest, UnreachableRegisterIsSilent) {
  auto& node = make_node();  // every address a closed port
  EXPECT_FALSE(check_block_content(node, kZor, 0));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(status_snapshot(node).last_error.has_value());
}

// Answers no devnet would give, judged against the stored header.
TEST_F(ContentCheckTest, ServedShapesAreJudgedAgainstTheStoredHeader) {
  // Transactions that are missing, null or of another type count as zero transactions, which
  // contradicts the stored count and raises an alarm; they are not passed over as unreadable. The
  // served header and signature play no part once the hash agrees with the stored one.
  const struct {
    std::string_view name;
    std::function<void(nlohmann::json&)> edit;
    std::optional<std::string_view> alarm;  // none: the content matches
  } cases[] = {
      {"transactions missing", [](auto& b) { b.erase("transactions"); }, "tx_count_mismatch"},
      {"transactions null", [](auto& b) { b["transactions"] = nullptr; }, "tx_count_mismatch"},
      {"transactions an object", [](auto& b) { b["transactions"] = nlohmann::json::object(); },
       "tx_count_mismatch"},
      {"transactions a text", [](auto& b) { b["transactions"] = "[]"; }, "tx_count_mismatch"},
      {"array form has no transactions",
       [](auto& b) {
         // A block may also come as an array of header, hash and signature. That form is readable
         // but has no place for transactions, so it ends in the same count mismatch.
         b = nlohmann::json::array({b["header"], b["hash"], b["signature"]});
       },
       "tx_count_mismatch"},
      {"fetched header differs, stored one decides",
       [](auto& b) { b["header"]["merkleRoot"] = std::string(64, '0'); }, std::nullopt},
      {"fetched signature differs, not looked at",
       [](auto& b) { b["signature"] = std::string(128, '0'); }, std::nullopt},
      {"unknown members ignored",
       [](auto& b) {
         b["extra"] = {1, 2};
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto& node = start_synced(30);
    proxy_.rewrite_blocks([&](std::uint64_t, const std::string& body) {
      auto block = nlohmann::json::parse(body);
      c.edit(block);
      return block.dump();
    });
    EXPECT_EQ(check_block_content(node, kZor, 7), !c.alarm.has_value());
    // Block 7 is stored, so its mark has a value either way: true after a match, false after an
    // alarm.
    EXPECT_EQ(content_ok(kZor, 7), std::optional(!c.alarm.has_value()));
    const auto alarms = net_->service().alarms();
    if (c.alarm) {
      ASSERT_EQ(alarms.size(), 1u);
      EXPECT_EQ(alarms[0].kind, *c.alarm);
    } else {
      EXPECT_TRUE(alarms.empty());
    }
  }
}

TEST_F(ContentCheckTest, BlockWithoutTransactionsMatchesTheEmptyRootAndCountZero) {
  // Stored: txCount 0 and the root of the empty list (SHA-256 of nothing). Served: no
  // transactions member at all.
  const Block empty{
      .header = {.v = "1",
                 .ledger = std::string(kZor),
                 .height = "0",
                 .prev = std::string(64, '0'),
                 .merkle_root = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                 .tx_count = "0",
                 .ts = "1"},
      .hash = std::string(64, 'a'),
      .signature = std::string(128, 'b')};
  // No sync here: the block inserted below is the only one the check needs, and the proxy replaces
  // the devnet's answer for it entirely.
  auto& node = start(2, NodeConfig{.register_url = proxy_.register_url()});
  {
    std::lock_guard lock(node.db_mutex);
    ASSERT_TRUE(node.db.insert_blocks(std::span(&empty, 1)).has_value());
  }
  // Serving the stored block's own JSON keeps the hashes equal, so the content is compared. In the
  // table above a missing member was an alarm because the stored count wasn't zero; here both
  // sides are empty.
  proxy_.rewrite_blocks([&](std::uint64_t, const std::string&) { return empty.to_json().dump(); });
  EXPECT_TRUE(check_block_content(node, kZor, 0));
  EXPECT_EQ(true, content_ok(kZor, 0));
}

TEST_F(ContentCheckTest, HashInOtherLetterCaseIsAnotherHash) {
  auto& node = start_synced(30);
  proxy_.rewrite_blocks([&](std::uint64_t, const std::string& body) {
    auto block = nlohmann::json::parse(body);
    std::string hash = block["hash"];
    // The cast to unsigned char is required, since toupper is undefined for negative values.
    // Digits stay as they are, and only the letters a to f change.
    for (auto& ch : hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    block["hash"] = hash;
    return block.dump();
  });
  const std::size_t pages_before = requests_to(Endpoint::kPage).size();
  // Hashes are compared as text, so the same bytes in capitals count as another hash. The content
  // is then not compared, and the mark stays false although nothing was rewritten.
  EXPECT_FALSE(check_block_content(node, kZor, 9));
  // Handed to the history check, which reads the page and finds the stored block unchanged.
  EXPECT_EQ(requests_to(Endpoint::kPage).size(), pages_before + 1);
  EXPECT_TRUE(net_->service().alarms().empty());
  EXPECT_EQ(false, content_ok(kZor, 9));
}

}  // namespace
}  // namespace orvanta
