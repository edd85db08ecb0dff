// The catch-up pipeline against a plain one-by-one pass: for random ledgers, settings and faults,
// two nodes synchronise against two identical devnets, one through `sync_ledger`, the other
// through a pass written here step by step as the synchronisation is specified (each batch read,
// verified and stored before the next is read). After every call both must agree on the result,
// the stored rows, the alarms and the events in their order, and the ledger's row.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <devnet/devnet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvanta/alarm.h"
#include "orvanta/batches.h"
#include "orvanta/node_state.h"
#include "orvanta/signing.h"
#include "orvanta/sync.h"
#include "orvanta/white_space.h"

namespace orvanta {
namespace {

constexpr const char* kLedger = "cold:zor";

// The synchronisation of one ledger as a pass that reads, verifies and stores one batch after the
// other, without threads.
bool one_by_one_sync(NodeShared& node, std::string_view ledger) {
  // Both kinds of failed read, no answer and an answer without a height, end the call the same
  // way. Only last_error changes, so the ledger's row keeps the values of the last good read.
  auto stats = register_read_stats(node.register_client, ledger);
  if (stats && !stats->hoehe) stats = std::unexpected(ApiError::unreadable("hoehe fehlt"));
  if (!stats) {
    std::unique_lock lock(node.status_mutex);
    node.status.last_error = fmt::format("Register nicht erreichbar: {}", stats.error().text());
    return true;
  }
  const std::uint64_t height = *stats->hoehe;
  std::string head = stats->kopf.value_or("");
  // Only A to Z are folded. Line by line below, the head is compared as text with the stored hash,
  // so a head sent in upper case would otherwise look like another history at the same height.
  std::ranges::transform(head, head.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  const std::string text = stats->operator_public_key.value_or("");
  {
    // The register's height is recorded before the key and the history are checked, so the row
    // shows it even when the call then ends in an alarm.
    std::unique_lock lock(node.status_mutex);
    node.status.ledger_row(ledger)->register_tip = height;
  }
  const auto raise = [&](std::uint64_t at, const char* kind, const char* words) {
    report_alarm(
        node,
        AlarmReport{.ledger = std::string(ledger), .height = at, .kind = kind, .text = words});
  };
  const std::string pin_key = fmt::format("operator_pem:{}", ledger);
  {
    // The first non-empty key text becomes the pin, and later texts must equal it once both are
    // trimmed. An empty text is never pinned, but after a pin exists it counts as a change and
    // raises the alarm.
    std::unique_lock lock(node.db_mutex);
    auto pinned = node.db.meta_get(pin_key).value();
    if (pinned && trim_white_space(*pinned) != trim_white_space(text)) {
      lock.unlock();
      raise(height, "operator_key_changed", "Der Schlüssel des Betreibers hat sich geändert");
      return true;
    }
    if (!pinned && !text.empty()) (void)node.db.meta_set(pin_key, trim_white_space(text));
  }
  std::optional<OperatorKey> key;
  {
    // A decoded key is kept per ledger and reused without looking at the text again, which holds
    // because the text has just been matched with the pin. A failed decode is not kept, so the
    // next call tries again.
    std::lock_guard lock(node.operator_keys_mutex);
    if (auto it = node.operator_keys.find(ledger); it != node.operator_keys.end()) {
      key = it->second;
    } else if ((key = decode_operator_key(trim_white_space(text)))) {
      node.operator_keys.emplace(std::string(ledger), *key);
    }
  }
  if (!key) {
    raise(height, "operator_key_unreadable", "Der Schlüssel des Betreibers hat sich geändert");
    return true;
  }
  std::optional<StoredTip> tip;
  {
    std::lock_guard lock(node.db_mutex);
    tip = node.db.stored_tip(ledger).value();
  }
  // An empty copy starts at height 0 with no previous hash. Otherwise the pass continues one above
  // the stored tip, and the tip's hash is what the next block must link to.
  std::uint64_t next = 0;
  std::optional<std::string> prev;
  if (tip) {
    if (height < tip->height) {
      raise(tip->height, "chain_shortened", "Das Register ist kürzer als die eigene Kopie");
      return true;
    }
    // At equal heights an empty head cannot be compared and counts as agreement. With no
    // difference found, both loops below are skipped because next is already height + 1, and the
    // row is still refreshed at the end.
    if (height == tip->height && !head.empty() && head != tip->hash) {
      check_history(node, ledger, tip->height, *key);
      return true;
    }
    next = tip->height + 1;
    prev = tip->hash;
  }
  // A chunk is read only when the copy stands on a multiple of 1000 and the register holds the
  // whole chunk. With next = 4000, height 4999 allows chunk 4 but height 4998 leaves those blocks
  // to pages. A copy continuing at 4100 reads no chunk in this call.
  for (std::uint64_t chunks = 0;
       chunks < node.config.max_chunks_per_sync && next % 1000 == 0 && height >= next + 999;
       ++chunks) {
    auto rows = fetch_header_chunk(node.register_client, ledger, next / 1000);
    // A failed or incomplete chunk stores nothing and leaves next alone, so the pages take over
    // from the chunk's first height.
    if (!rows || rows->size() != 1000) break;
    // The returned hash links the next batch to this one. No hash means the batch did not go in,
    // and the call ends there without the row update below.
    prev = insert_verified_blocks(node, ledger, *rows, *key, next, prev);
    if (!prev) return true;
    next += 1000;
  }
  for (std::uint64_t pages = 0; pages < node.config.max_pages_per_sync && next <= height; ++pages) {
    auto page = fetch_register_blocks(node.register_client, ledger, next, 100);
    // Unlike a batch that does not go in, a page that fails or is empty only ends this phase. What
    // was stored before it still reaches the row.
    if (!page || page->empty()) break;
    prev = insert_verified_blocks(node, ledger, *page, *key, next, prev);
    if (!prev) return true;
    // Advancing by the rows received keeps a short page from leaving a gap: with next = 1200 and
    // 50 rows, the following read starts at 1250.
    next += page->size();
  }
  std::uint64_t blocks = 0;
  std::uint64_t content = 0;
  {
    // The tip is read again because the batches above moved it. content_from is written once, when
    // the copy first reaches the register's height, and later calls leave it. The subtraction is
    // unsigned, hence the floor at 0: with a depth of 1000, tip 1500 gives 500 and tip 400 gives
    // 0.
    std::lock_guard lock(node.db_mutex);
    tip = node.db.stored_tip(ledger).value();
    blocks = node.db.count_blocks(ledger).value();
    content = node.db.count_content_ok(ledger).value();
    const std::string from_key = fmt::format("content_from:{}", ledger);
    if (tip && !node.db.meta_get(from_key).value() && tip->height >= height) {
      const std::uint64_t depth = node.config.content_depth;
      (void)node.db.meta_set(from_key,
                             std::to_string(tip->height < depth ? 0 : tip->height - depth));
    }
  }
  {
    std::unique_lock lock(node.status_mutex);
    auto* row = node.status.ledger_row(ledger);
    row->verified_tip = tip ? std::optional(tip->height) : std::nullopt;
    row->verified_hash = tip ? std::optional(tip->hash) : std::nullopt;
    row->blocks = blocks;
    row->content_checked = content;
  }
  // False means the copy is still behind and another call can carry on from it. The early exits
  // above return true although they may not have caught up.
  return tip && tip->height >= height;
}

// A devnet and a node paired with it, in a folder of their own.
struct Side {
  // The devnet must be running before its addresses are copied into the config. The config is
  // taken by value, so each side points at its own devnet while sharing the limits.
  Side(const std::filesystem::path& dir, const devnet::Options& options, NodeConfig config)
      : net(options) {
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(net.start().has_value());
    config.register_url = net.register_url();
    config.headers_url = net.headers_url();
    config.api_url = net.api_url();
    auto client = http::HttpClient::create().value();
    auto store = std::make_shared<FileIdentityStore>(dir / "identity.json");
    auto keys = SigningKeyPair::generate().value();
    const auto device = net.service().add_device(keys.public_key(), "mia");
    EXPECT_TRUE(store
                    ->save(Identity{.device_id = device.device_id,
                                    .node_token = device.node_token,
                                    .secret_key = keys.seed_hex(),
                                    .username = "mia"})
                    .has_value());
    auto db = RegisterDb::open((dir / "register.db").string()).value();
    EXPECT_TRUE(db.apply_schema().has_value());
    RegisterClient reg(config.register_url, config.headers_url, client);
    ApiClient api(config.api_url, client);
    // A fixed clock gives both nodes the same time, so no difference between them can come from
    // when they ran.
    node = std::make_unique<NodeShared>(std::move(config), std::move(reg), std::move(api), store,
                                        std::move(db),
                                        [] { return std::uint64_t{1'700'000'000'000}; });
  }

  // What both passes must agree on after a call.
  std::string outcome() {
    // Everything compared is flattened into text, so one string comparison covers it and a failure
    // prints both states. Alarms are compared by ledger, height and kind, not by their words.
    std::string out;
    {
      std::lock_guard lock(node->db_mutex);
      const auto tip = node->db.stored_tip(kLedger).value();
      out += fmt::format("stored {} tip {}\n", node->db.count_blocks(kLedger).value(),
                         tip ? fmt::format("{} {}", tip->height, tip->hash) : "-");
    }
    for (const auto& a : net.service().alarms()) {
      out += fmt::format("alarm {} {} {}\n", a.ledger, a.height, a.kind);
    }
    const auto snap = status_snapshot(*node);
    for (const auto& e : snap.events) out += fmt::format("event {} {}\n", e.kind, e.text);
    const auto& row = snap.ledgers[0];
    out += fmt::format("row {} {} {} {} {} {}\n", row.register_tip.value_or(0),
                       row.verified_tip.value_or(0), row.verified_hash.value_or("-"), row.blocks,
                       row.content_checked, row.problem.value_or("-"));
    out += fmt::format("error {}\n", snap.last_error.value_or("-"));
    return out;
  }

  // The node is declared after the devnet and so destroyed first, while the servers it talks to
  // still exist.
  devnet::Devnet net;
  std::unique_ptr<NodeShared> node;
};

class SyncPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("orvanta-pipeline-" + std::to_string(rd()) + std::to_string(rd()));
  }
  void TearDown() override {
    // The error code overload keeps a failed clean-up from throwing out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

TEST_F(SyncPipelineTest, AgreesWithAOneByOnePassWhateverTheFaults) {
  const devnet::FaultKind block_faults[] = {
      devnet::FaultKind::kBadHash,          devnet::FaultKind::kBadPrev,
      devnet::FaultKind::kBadSignature,     devnet::FaultKind::kHeightGap,
      devnet::FaultKind::kForeignBlock,     devnet::FaultKind::kChunkShortRow,
      devnet::FaultKind::kChunkMalformedRow};
  // Fixed seeds let a failing round be repeated with the same standard library; the trace names
  // the seed.
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives 0 to below - 1. `below` must be at least 1, since 0 - 1 would wrap to the largest
    // value.
    const auto pick = [&](std::uint64_t below) {
      return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random);
    };
    const std::uint64_t length = 1 + pick(6000);
    devnet::Options options{.ledger_length = length};
    for (std::uint64_t n = pick(3); n > 0; --n) {
      options.faults.push_back(
          devnet::Fault::block(block_faults[pick(std::size(block_faults))], kLedger, pick(length)));
    }
    if (pick(3) == 0) {
      // A chunk read that fails: the chunk phase ends there and pages go on.
      devnet::Fault missing{.kind = devnet::FaultKind::kHttpStatus,
                            .endpoint = devnet::Endpoint::kChunk,
                            .status = 404};
      // The fault starts on a chunk boundary: a length of 2500 gives 0, 1000 or 2000.
      missing.from = pick(length / 1000 + 1) * 1000;
      options.faults.push_back(missing);
    }
    // Small limits make long ledgers take several calls, so later calls resume from a partly
    // filled copy.
    const NodeConfig config{.max_pages_per_sync = 1 + pick(12), .max_chunks_per_sync = 1 + pick(5)};

    Side piped(dir_ / (std::to_string(seed) + "-piped"), options, config);
    Side plain(dir_ / (std::to_string(seed) + "-plain"), options, config);
    // The height is picked once and the same trigger goes into both databases, so both passes meet
    // the refusal at the same block.
    if (pick(3) == 0) {
      // The store of the batch holding this height fails inside the database.
      const std::string refuse = fmt::format(
          "CREATE TRIGGER refuse BEFORE INSERT ON blocks WHEN NEW.height = {} BEGIN "
          "SELECT RAISE(ABORT, 'refused'); END;",
          pick(length));
      for (Side* side : {&piped, &plain}) {
        std::lock_guard lock(side->node->db_mutex);
        ASSERT_TRUE(side->node->db.execute(refuse).has_value());
      }
    }
    for (int call = 0; call < 8; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      if (pick(4) == 0) {
        // The register grows between two calls.
        const std::uint64_t more = 1 + pick(1500);
        // Both devnets grow by the same amount before either node is called, which keeps the
        // ledgers comparable.
        piped.net.grow(kLedger, more);
        plain.net.grow(kLedger, more);
      }
      const bool piped_result = sync_ledger(*piped.node, kLedger);
      const bool plain_result = one_by_one_sync(*plain.node, kLedger);
      EXPECT_EQ(piped_result, plain_result);
      EXPECT_EQ(piped.outcome(), plain.outcome());
      // Once the sides differ, every later call would start from different copies and report only
      // consequences.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace orvanta
