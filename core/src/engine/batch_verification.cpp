/*
 * Checks a batch of blocks in parallel and reduces the per-block results to at most one alarm. The
 * constructor sets up a shared state and submits one task per slice; each task writes its own
 * range of results, and the last one to finish sets the done flag under the signal's mutex. The
 * results carry no lock of their own, so they may be read only once that flag has been seen.
 */
#include "engine/batch_verification.h"

#include <algorithm>
#include <functional>

namespace orvanta::detail {
namespace {

// Blocks per task: small enough that every thread gets work from a page and that a cancelled
// batch gives its threads back within a few blocks.
constexpr std::size_t kSlice = 16;

}  // namespace

struct BatchVerification::State {
  State(std::shared_ptr<PipelineSignal> signal_in, std::span<const Block> blocks_in,
        std::shared_ptr<const void> owner_in, std::optional<std::string> prev_in,
        const OperatorKey& key_in)
      : signal(std::move(signal_in)),
        blocks(blocks_in),
        owner(std::move(owner_in)),
        prev(std::move(prev_in)),
        key(key_in),
        results(blocks_in.size()) {}

  std::shared_ptr<PipelineSignal> signal;
  std::span<const Block> blocks;
  std::shared_ptr<const void> owner;
  std::optional<std::string> prev;
  OperatorKey key;
  std::vector<std::optional<ProblemKind>> results;
  std::atomic<std::size_t> slices_left{0};
  std::atomic<bool> cancelled{false};
  bool done = false;  // guarded by the signal's mutex

  // The claimed hash of block i - 1 is only trusted as block i's link because block i - 1 is
  // itself checked: the first failure in batch order is what counts, as in a one-by-one pass.
  void verify(std::size_t from, std::size_t to) {
    // A cancelled slice leaves its remaining results empty, which would read as no problem, but it
    // still counts down below.
    for (std::size_t i = from; i < to && !cancelled.load(std::memory_order_relaxed); ++i) {
      std::optional<std::string_view> expected;
      if (i > 0) {
        // At the start of a later slice this reads a block of the slice before, which needs no
        // waiting because the claimed hash is input, not a result.
        expected = blocks[i - 1].hash;
      } else if (prev) {
        expected = *prev;
      }
      results[i] = verify_block(blocks[i], expected, key);
    }
    // The slice that brings the counter from 1 to 0 is the last; acquire-release order makes the
    // results of the other slices visible to it before it publishes.
    if (slices_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      signal->publish([this] { done = true; });
    }
  }
};

BatchVerification::BatchVerification(std::shared_ptr<PipelineSignal> signal, VerifyPool& pool,
                                     std::span<const Block> blocks,
                                     std::shared_ptr<const void> owner,
                                     std::optional<std::string> prev, const OperatorKey& key)
    : state_(std::make_shared<State>(std::move(signal), blocks, std::move(owner), std::move(prev),
                                     key)) {
  // No task would run for an empty batch, so nothing else would ever set the flag.
  if (blocks.empty()) {
    std::lock_guard lock(state_->signal->mutex);
    state_->done = true;
    return;
  }
  // Rounds up: 40 blocks give (40 + 15) / 16 = 3 slices, 0 to 16, 16 to 32 and 32 to 40.
  const std::size_t slices = (blocks.size() + kSlice - 1) / kSlice;
  // Must precede the submit, since a slice may finish before the constructor returns.
  state_->slices_left.store(slices);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(slices);
  for (std::size_t from = 0; from < blocks.size(); from += kSlice) {
    const std::size_t to = std::min(blocks.size(), from + kSlice);
    tasks.emplace_back([state = state_, from, to] { state->verify(from, to); });
  }
  pool.submit(std::move(tasks));
}

// Does not wait: a running slice stops before its next block, and its task's share of the state
// keeps everything it touches alive.
BatchVerification::~BatchVerification() { state_->cancelled.store(true); }

bool BatchVerification::done() const { return state_->done; }

std::optional<AlarmReport> BatchVerification::finding(std::string_view ledger,
                                                      std::uint64_t start) const {
  return first_finding(ledger, state_->blocks, start, state_->results);
}

std::optional<AlarmReport> first_finding(std::string_view ledger, std::span<const Block> blocks,
                                         std::uint64_t start,
                                         std::span<const std::optional<ProblemKind>> results) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Header& header = blocks[i].header;
    const auto height = parse_decimal(header.height);
    // With start 1000 the block at index 2 must claim 1002; an unreadable height counts as a gap
    // too, and the alarm names the expected height.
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

}  // namespace orvanta::detail
