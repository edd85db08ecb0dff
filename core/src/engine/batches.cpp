#include "orvanta/batches.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "engine/named_thread.h"
#include "orvanta/alarm.h"

namespace orvanta {
namespace {

// Below this many blocks a batch is verified on the calling thread; threads cost more than
// they save on a page of a few blocks.
constexpr std::size_t kParallelFrom = 64;

unsigned verify_threads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, cores / 2);
}

// Verifies every block against the hash its predecessor claims (the first against `prev`).
// The claimed hash of block i-1 is only trusted as a link because block i-1 is itself checked:
// the caller reports the first failure in batch order, exactly as a one-by-one pass would.
std::vector<std::optional<ProblemKind>> verify_all(std::span<const Block> blocks,
                                                   const std::optional<std::string>& prev,
                                                   const OperatorKey& key) {
  std::vector<std::optional<ProblemKind>> results(blocks.size());
  auto verify_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      std::optional<std::string_view> expected;
      if (i > 0) {
        expected = blocks[i - 1].hash;
      } else if (prev) {
        expected = *prev;
      }
      results[i] = verify_block(blocks[i], expected, key);
    }
  };
  const unsigned threads = verify_threads();
  if (blocks.size() < kParallelFrom || threads == 1) {
    verify_range(0, blocks.size());
    return results;
  }
  const std::size_t slice = (blocks.size() + threads - 1) / threads;
  std::vector<std::jthread> workers;
  for (std::size_t from = slice; from < blocks.size(); from += slice) {
    const std::size_t to = std::min(blocks.size(), from + slice);
    auto worker = detail::start_named_thread("orvanta-verify",
                                             [&verify_range, from, to] { verify_range(from, to); });
    if (worker) {
      workers.push_back(std::move(*worker));
    } else {
      verify_range(from, to);  // no thread to be had: this slice runs here
    }
  }
  verify_range(0, std::min(blocks.size(), slice));
  workers.clear();  // joins
  return results;
}

}  // namespace

std::optional<AlarmReport> check_batch(std::string_view ledger, std::span<const Block> blocks,
                                       const OperatorKey& key, std::uint64_t start,
                                       const std::optional<std::string>& prev) {
  const auto results = verify_all(blocks, prev, key);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Header& header = blocks[i].header;
    const auto height = parse_decimal(header.height);
    if (header.ledger != ledger || !height || *height != start + i) {
      return AlarmReport{.ledger = std::string(ledger),
                         .height = start + i,
                         .kind = "height_gap",
                         .text = "Höhen nicht fortlaufend"};
    }
    if (results[i]) {
      return AlarmReport{.ledger = std::string(ledger),
                         .height = start + i,
                         .kind = std::string(problem_kind_text(*results[i])),
                         .text = "Block passt nicht"};
    }
  }
  return std::nullopt;
}

bool store_batch(NodeShared& node, std::span<const Block> blocks) {
  std::lock_guard lock(node.db_mutex);
  return node.db.insert_blocks(blocks).has_value();
}

std::optional<std::string> insert_verified_blocks(NodeShared& node, std::string_view ledger,
                                                  std::span<const Block> blocks,
                                                  const OperatorKey& key, std::uint64_t start,
                                                  std::optional<std::string> prev) {
  if (blocks.empty()) return prev;
  if (auto finding = check_batch(ledger, blocks, key, start, prev)) {
    report_alarm(node, std::move(*finding));
    return std::nullopt;
  }
  if (!store_batch(node, blocks)) return std::nullopt;
  return blocks.back().hash;
}

void check_history(NodeShared& node, std::string_view ledger, std::uint64_t height,
                   const OperatorKey& key) {
  std::optional<Block> stored;
  {
    std::lock_guard lock(node.db_mutex);
    if (auto loaded = node.db.load_stored_header(ledger, height)) stored = std::move(*loaded);
  }
  if (!stored) return;
  auto page = fetch_register_blocks(node.register_client, ledger, height, 1);
  if (!page || page->empty()) return;
  const Block& served = page->front();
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
