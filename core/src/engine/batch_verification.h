// Verification of one batch on the shared verification threads, in slices, while the engine
// thread goes on with other batches.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pipeline_signal.h"
#include "engine/verify_pool.h"
#include "orvanta/alarm.h"
#include "orvanta/verify.h"

namespace orvanta::detail {

// Verifies every block of a batch against the hash its predecessor claims (the first against
// `prev`) with `verify_block`, slice by slice on `pool`, and marks itself done under the signal's
// mutex when the last slice has run. `owner` keeps the blocks alive for slices that may still run
// after this object is gone (null when the caller waits for `done` before the blocks go). Dropping
// it before it is done cancels the slices that have not started. Made and used on one thread.
class BatchVerification {
 public:
  BatchVerification(std::shared_ptr<PipelineSignal> signal, VerifyPool& pool,
                    std::span<const Block> blocks, std::shared_ptr<const void> owner,
                    std::optional<std::string> prev, const OperatorKey& key);
  BatchVerification(const BatchVerification&) = delete;
  BatchVerification& operator=(const BatchVerification&) = delete;
  ~BatchVerification();

  // Whether every slice has run; call with the signal's mutex held.
  bool done() const;

  // Once done: the alarm that the first block failing continuity or verification calls for, in
  // batch order, or none when the batch may be stored.
  std::optional<AlarmReport> finding(std::string_view ledger, std::uint64_t start) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The alarm for the first block of `blocks` that does not continue ledger `ledger` from height
// `start`, or whose verification result in `results` is a problem; none when all pass. A block's
// continuity is judged before its verification, so a block that fails both raises "height_gap".
std::optional<AlarmReport> first_finding(std::string_view ledger, std::span<const Block> blocks,
                                         std::uint64_t start,
                                         std::span<const std::optional<ProblemKind>> results);

}  // namespace orvanta::detail
