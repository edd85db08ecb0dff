// Stores verified batches on a thread of their own, so that the engine thread goes on with the
// next batch while the one before is written.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/pipeline_signal.h"
#include "orvanta/node_state.h"

namespace orvanta::detail {

// One store at a time, in the order given; each store runs `store_batch` (one transaction under
// the database mutex) on a thread named "orvanta-store", or on the engine thread when the system
// gives no thread. Used by the engine thread alone; the destructor waits for a store under way.
class BatchWriter {
 public:
  BatchWriter(NodeShared& node, std::shared_ptr<PipelineSignal> signal);
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;
  ~BatchWriter();

  // Starts storing `blocks`, which passed `check_batch`, after the store before them settled.
  void store(std::shared_ptr<const std::vector<Block>> blocks);

  // Waits for the store under way; false when any store of this writer failed.
  bool settle();

  // Whether a store of this writer has failed; call with the signal's mutex held, so that the
  // engine can wait for a read and a failed store at once.
  bool failed() const { return failed_; }
  // Whether a store is under way; call with the signal's mutex held.
  bool busy() const { return busy_; }

 private:
  NodeShared& node_;
  std::shared_ptr<PipelineSignal> signal_;
  std::optional<std::jthread> thread_;
  bool busy_ = false;    // guarded by the signal's mutex
  bool failed_ = false;  // guarded by the signal's mutex
};

}  // namespace orvanta::detail
