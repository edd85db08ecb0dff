#include "orvanta/batches.h"

#include "devnet_node.h"
#include "orvanta/sync.h"
#include "orvanta/white_space.h"

namespace orvanta {
namespace {

using devnet::Fault;
using devnet::FaultKind;

class BatchTest : public testing::DevnetNodeFixture {
 protected:
  // Blocks of `ledger` from `from` to `to` as the devnet serves them (faults included).
  std::vector<Block> served(std::string_view ledger, std::uint64_t from, std::uint64_t to) {
    std::vector<Block> out;
    for (std::uint64_t h = from; h <= to; ++h) {
      auto b = net_->served_block(ledger, h);
      if (!b) continue;
      out.push_back(Block{.header = {.v = b->header.v,
                                     .ledger = b->header.ledger,
                                     .height = b->header.height,
                                     .prev = b->header.prev,
                                     .merkle_root = b->header.merkle_root,
                                     .tx_count = b->header.tx_count,
                                     .ts = b->header.ts},
                          .hash = b->hash,
                          .signature = b->signature});
    }
    return out;
  }
  OperatorKey key(std::string_view ledger) {
    return *decode_operator_key(trim_white_space(*net_->operator_key_pem(ledger)));
  }
  std::int64_t stored(std::string_view ledger) {
    std::lock_guard lock(node_->db_mutex);
    return node_->db.count_blocks(ledger).value();
  }
};

TEST_F(BatchTest, EmptyCopyLinksFromTheFirstBlockOn) {
  auto& node = start(1000);
  auto blocks = served("cold:zor", 0, 999);
  blocks[0].header.prev = "anything";  // not tested for an empty copy, but hashed: re-seal it
  auto sealed = net_->seal("cold:zor", devnet::Header{.v = blocks[0].header.v,
                                                       .ledger = "cold:zor",
                                                       .height = "0",
                                                       .prev = "anything",
                                                       .merkle_root = blocks[0].header.merkle_root,
                                                       .tx_count = blocks[0].header.tx_count,
                                                       .ts = blocks[0].header.ts});
  blocks[0].hash = sealed->hash;
  blocks[0].signature = sealed->signature;
  // Block 1 still names the original block 0: the link inside the batch is tested.
  auto result = insert_verified_blocks(node, "cold:zor", blocks, key("cold:zor"), 0, std::nullopt);
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(net_->service().alarms()[0].kind, "prev_mismatch");
  EXPECT_EQ(net_->service().alarms()[0].height, 1u);
  EXPECT_EQ(stored("cold:zor"), 0);

  blocks = served("cold:zor", 0, 999);
  blocks[0].header.height = "0000";  // leading zeros still continue the batch, but are hashed
  EXPECT_FALSE(insert_verified_blocks(node, "cold:zor", blocks, key("cold:zor"), 0, std::nullopt));
  EXPECT_EQ(net_->service().alarms().back().kind, "hash_mismatch");

  blocks = served("cold:zor", 0, 999);
  EXPECT_EQ(insert_verified_blocks(node, "cold:zor", blocks, key("cold:zor"), 0, std::nullopt),
            blocks.back().hash);
  EXPECT_EQ(stored("cold:zor"), 1000);
}

TEST_F(BatchTest, FirstFailureInBatchOrderWinsWhateverTheThreads) {
  // Faults spread over a large batch: the alarm must name the lowest one, as a one-by-one pass
  // would, however the verification was split.
  auto& node = start(1000);
  net_->add_fault(Fault::block(FaultKind::kBadSignature, "cold:zor", 900));
  net_->add_fault(Fault::block(FaultKind::kBadHash, "cold:zor", 613));
  net_->add_fault(Fault::block(FaultKind::kBadPrev, "cold:zor", 702));
  auto blocks = served("cold:zor", 0, 999);
  EXPECT_FALSE(insert_verified_blocks(node, "cold:zor", blocks, key("cold:zor"), 0, std::nullopt));
  ASSERT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(net_->service().alarms()[0].kind, "hash_mismatch");
  EXPECT_EQ(net_->service().alarms()[0].height, 613u);

  // A gap before the bad hash wins over it.
  std::swap(blocks[100], blocks[101]);
  EXPECT_FALSE(insert_verified_blocks(node, "cold:zor", blocks, key("cold:zor"), 0, std::nullopt));
  EXPECT_EQ(net_->service().alarms().back().kind, "height_gap");
  EXPECT_EQ(net_->service().alarms().back().height, 100u);
  EXPECT_EQ(stored("cold:zor"), 0);
}

TEST_F(BatchTest, ContinuationAndDatabaseFailures) {
  auto& node = start(300);
  const auto k = key("cold:zor");
  auto first = served("cold:zor", 0, 99);
  ASSERT_TRUE(insert_verified_blocks(node, "cold:zor", first, k, 0, std::nullopt));

  // The next batch must link to the stored tip.
  auto next = served("cold:zor", 100, 199);
  EXPECT_FALSE(insert_verified_blocks(node, "cold:zor", next, k, 100, std::string(64, '0')));
  EXPECT_EQ(net_->service().alarms().back().kind, "prev_mismatch");
  EXPECT_EQ(net_->service().alarms().back().height, 100u);

  // A batch from the wrong start height is a gap at the expected height.
  EXPECT_FALSE(insert_verified_blocks(node, "cold:zor", next, k, 101, first.back().hash));
  EXPECT_EQ(net_->service().alarms().back().kind, "height_gap");
  EXPECT_EQ(net_->service().alarms().back().height, 101u);
  const auto alarms_before = net_->service().alarms().size();

  // Heights already stored: the insert fails, nothing of the batch is kept, and no alarm.
  auto overlap = served("cold:zor", 50, 149);
  EXPECT_FALSE(insert_verified_blocks(node, "cold:zor", overlap, k, 50, first[49].hash));
  EXPECT_EQ(net_->service().alarms().size(), alarms_before);
  EXPECT_EQ(stored("cold:zor"), 100);

  // An empty batch hands the previous hash back.
  EXPECT_EQ(insert_verified_blocks(node, "cold:zor", {}, k, 100, std::string("h")), "h");
}

TEST_F(BatchTest, HistoryCheckIsQuietWithoutProof) {
  auto& node = start(100);
  const auto k = key("cold:zor");
  check_history(node, "cold:zor", 5, k);  // nothing stored
  ASSERT_TRUE(insert_verified_blocks(node, "cold:zor", served("cold:zor", 0, 99), k, 0,
                                     std::nullopt));
  check_history(node, "cold:zor", 5, k);  // equal hash
  net_->add_fault(Fault{.kind = FaultKind::kHttpStatus, .endpoint = devnet::Endpoint::kPage,
                        .status = 500});
  net_->add_fault(Fault::block(FaultKind::kRewriteBlock, "cold:zor", 5));
  check_history(node, "cold:zor", 5, k);  // register unreachable
  EXPECT_TRUE(net_->service().alarms().empty());
  net_->clear_faults();
  net_->add_fault(Fault::block(FaultKind::kRewriteBlock, "cold:zor", 5));
  check_history(node, "cold:zor", 5, k);
  ASSERT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(net_->service().alarms()[0].kind, "history_rewritten");
  EXPECT_EQ(net_->service().alarms()[0].height, 5u);
}

}  // namespace
}  // namespace orvanta
