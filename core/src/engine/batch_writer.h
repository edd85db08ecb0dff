// Stores verified batches in order on a thread of their own, so that the engine thread goes on
// judging the next batches while the ones before are written.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/pipeline_signal.h"
#include "orvanta/node_state.h"

namespace orvanta::detail {

// Stores batches one after the other in the order given, each with `store_batch` (one transaction
// under the database mutex), on a thread named "orvanta-store" that lives as long as the writer;
// on the engine thread itself when the system gives no thread. The first store that fails ends
// the writer: the batches queued after it are dropped unstored. Used by the engine thread alone;
// the destructor waits for the stores already queued.
class BatchWriter {
 public:
  BatchWriter(NodeShared& node, std::shared_ptr<PipelineSignal> signal);
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;
  ~BatchWriter();

  // Queues `blocks`, which passed `check_batch`, to be stored after every batch queued before.
  void store(std::shared_ptr<const std::vector<Block>> blocks);

  // Waits until every queued batch is stored or dropped; false when a store failed.
  bool settle();

  // Call these with the signal's mutex held, so that the engine can wait for them and for other
  // events at once: whether a store has failed, and the blocks queued or being stored.
  bool failed() const { return failed_; }
  std::uint64_t blocks_queued() const { return blocks_queued_; }

 private:
  void work();
  bool store_one(const std::vector<Block>& blocks);

  NodeShared& node_;
  std::shared_ptr<PipelineSignal> signal_;
  // All guarded by the signal's mutex.
  std::deque<std::shared_ptr<const std::vector<Block>>> queue_;
  std::uint64_t blocks_queued_ = 0;  // in the queue or being stored
  bool failed_ = false;
  bool ending_ = false;
  bool threadless_ = false;
  std::optional<std::jthread> thread_;  // the engine thread's own
};

}  // namespace orvanta::detail
