/*
 * Checks batches, stores them and compares stored history with what the register serves. Checking
 * blocks the calling thread until the shared pool has verified the whole batch, and storing comes
 * only after a check without a finding. The database mutex is held just for the database call
 * itself, not while verifying, fetching or reporting.
 */
#include "orvanta/batches.h"

#include <memory>

#include "engine/batch_verification.h"
#include "orvanta/alarm.h"
#include "orvanta/store_health.h"

namespace orvanta {

std::optional<AlarmReport> check_batch(std::string_view ledger, std::span<const Block> blocks,
                                       const OperatorKey& key, std::uint64_t start,
                                       const std::optional<std::string>& prev) {
  auto signal = std::make_shared<detail::PipelineSignal>();
  // The owner may be null because the wait below outlasts every slice, so the caller's blocks stay
  // valid throughout.
  detail::BatchVerification verification(signal, detail::VerifyPool::shared(), blocks, nullptr,
                                         prev, key);
  signal->wait([&] { return verification.done(); });
  return verification.finding(ledger, start);
}

bool store_batch(NodeShared& node, std::span<const Block> blocks) {
  DbResult<void> stored;
  {
    std::lock_guard lock(node.db_mutex);
    stored = node.db.insert_blocks(blocks);
  }
  // Success is noted as well as failure, after the lock is released.
  note_store_outcome(node, stored);
  return stored.has_value();
}

std::optional<std::string> insert_verified_blocks(NodeShared& node, std::string_view ledger,
                                                  std::span<const Block> blocks,
                                                  const OperatorKey& key, std::uint64_t start,
                                                  std::optional<std::string> prev) {
  // An empty batch leaves the tip as it was, so the result is also empty when there was no
  // previous hash.
  if (blocks.empty()) return prev;
  if (auto finding = check_batch(ledger, blocks, key, start, prev)) {
    report_alarm(node, std::move(*finding));
    return std::nullopt;
  }
  if (!store_batch(node, blocks)) return std::nullopt;
  // The new tip, to be passed as prev with the next batch.
  return blocks.back().hash;
}

void check_history(NodeShared& node, std::string_view ledger, std::uint64_t height,
                   const OperatorKey& key) {
  std::optional<Block> stored;
  {
    std::lock_guard lock(node.db_mutex);
    // A failed load and a height that is not stored both end the check without an alarm.
    if (auto loaded = node.db.load_stored_header(ledger, height)) stored = std::move(*loaded);
  }
  if (!stored) return;
  auto page = fetch_register_blocks(node.register_client, ledger, height, 1);
  if (!page || page->empty()) return;
  const Block& served = page->front();
  // An equal hash ends the check here; only a differing block has its own validity verified,
  // without a link to a predecessor.
  if (served.hash == stored->hash) return;
  // A block the operator did not sign proves nothing against the operator.
  if (verify_block(served, std::nullopt, key)) return;
  report_alarm(
      node, AlarmReport{.ledger = std::string(ledger),
                        .height = height,
                        .kind = "history_rewritten",
                        .text = "Ein schon geprüfter Block wurde verändert",
                        .blocks = std::vector<json::Value>{stored->to_json(), served.to_json()}});
}

}  // namespace orvanta
