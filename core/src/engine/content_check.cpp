#include "orvanta/content_check.h"

#include <optional>
#include <string>
#include <vector>

#include "orvanta/alarm.h"
#include "orvanta/batches.h"
#include "orvanta/register_client.h"
#include "orvanta/store_health.h"
#include "orvanta/verify_content.h"

namespace orvanta {
namespace {

// The answer's `transactions` when it is an array inside an object; anything else is judged as a
// block without transactions.
std::vector<json::Value> served_transactions(json::Value& answer) {
  if (!answer.is_object()) return {};
  auto found = answer.find("transactions");
  if (found == answer.end() || !found->is_array()) return {};
  return std::move(found->get_ref<json::Value::array_t&>());
}

}  // namespace

bool check_block_content(NodeShared& node, std::string_view ledger, std::uint64_t height) {
  return check_block_content_outcome(node, ledger, height) == ContentOutcome::kMatched;
}

ContentOutcome check_block_content_outcome(NodeShared& node, std::string_view ledger,
                                           std::uint64_t height) {
  auto answer = fetch_register_block(node.register_client, ledger, height);
  if (!answer) return ContentOutcome::kUnchecked;
  auto served = Block::from_value(*answer);
  if (!served) return ContentOutcome::kUnchecked;
  const std::string served_hash = std::move(served->hash);
  const std::vector<json::Value> transactions = served_transactions(*answer);

  std::optional<Block> stored;
  {
    std::lock_guard lock(node.db_mutex);
    auto loaded = node.db.load_stored_header(ledger, height);
    if (loaded) stored = std::move(*loaded);
  }
  if (!stored) return ContentOutcome::kUnchecked;

  if (served_hash != stored->hash) {
    std::optional<OperatorKey> key;
    {
      std::lock_guard lock(node.operator_keys_mutex);
      auto found = node.operator_keys.find(ledger);
      if (found != node.operator_keys.end()) key = found->second;
    }
    if (key) check_history(node, ledger, height, *key);
    return ContentOutcome::kUnchecked;
  }

  // The stored header is the one verified under the operator's signature; what the register sent
  // beside the hash proves nothing.
  if (auto problem = verify_content(stored->header, transactions)) {
    report_alarm(node, AlarmReport{.ledger = std::string(ledger),
                                   .height = height,
                                   .kind = std::string(problem_kind_text(*problem)),
                                   .text = "Inhalt passt nicht zur Wurzel im Block"});
    return ContentOutcome::kMismatched;
  }
  DbResult<std::int64_t> marked;
  {
    std::lock_guard lock(node.db_mutex);
    marked = node.db.mark_content_ok(ledger, height);
  }
  // A block counts as verified only once its mark is on disk: a copy that refuses the mark would
  // otherwise pass the same block on every pass while never keeping it, and say nothing. A mark
  // that is written proves nothing of the batches, though: it changes a row in place, which a full
  // disk still allows, so only the failure is noted.
  if (!marked) {
    note_store_outcome(node, std::unexpected(std::move(marked.error())));
    return ContentOutcome::kUnmarked;
  }
  // No row was marked: the block left the copy since it was loaded.
  if (*marked == 0) return ContentOutcome::kUnchecked;
  return ContentOutcome::kMatched;
}

}  // namespace orvanta
