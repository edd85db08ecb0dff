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

  // Starts the writer's thread ahead of the first batch and has it checkpoint the database's
  // write-ahead log first, while the first batches are still read and verified: the log then
  // stays below the size at which a commit would checkpoint it, and that wait stays out of the
  // stores the call ends with.
  void start();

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
  void start_thread();
  bool store_one(const std::vector<Block>& blocks);

  NodeShared& node_;
  std::shared_ptr<PipelineSignal> signal_;
  // All guarded by the signal's mutex.
  std::deque<std::shared_ptr<const std::vector<Block>>> queue_;
  std::uint64_t blocks_queued_ = 0;  // in the queue or being stored
  bool failed_ = false;
  bool ending_ = false;
  bool checkpoint_ = false;
  bool threadless_ = false;
  std::optional<std::jthread> thread_;  // the engine thread's own
};

}  // namespace orvanta::detail
