#include "engine/batch_writer.h"

#include "engine/named_thread.h"
#include "orvanta/batches.h"

namespace orvanta::detail {

BatchWriter::BatchWriter(NodeShared& node, std::shared_ptr<PipelineSignal> signal)
    : node_(node), signal_(std::move(signal)) {}

BatchWriter::~BatchWriter() {
  signal_->publish([this] { ending_ = true; });
  thread_.reset();  // joins once the queue is done
}

bool BatchWriter::store_one(const std::vector<Block>& blocks) {
  try {
    return store_batch(node_, blocks);
  } catch (...) {
    // Nothing thrown on the writer leaves it: the store failed (out of memory).
    return false;
  }
}

void BatchWriter::store(std::shared_ptr<const std::vector<Block>> blocks) {
  bool run_here = false;
  signal_->publish([&] {
    if (failed_) return;
    blocks_queued_ += blocks->size();
    queue_.push_back(std::move(blocks));
    run_here = threadless_;
  });
  if (!thread_ && !threadless_) {
    thread_ = start_named_thread("orvanta-store", [this] { work(); });
    if (!thread_) {
      threadless_ = true;
      run_here = true;
    }
  }
  if (run_here) work();
}

// Stores what is queued, in order; on the writer's thread until the writer ends, or on the engine
// thread until the queue is empty.
void BatchWriter::work() {
  while (true) {
    std::shared_ptr<const std::vector<Block>> next;
    {
      std::unique_lock lock(signal_->mutex);
      signal_->changed.wait(lock, [this] { return ending_ || threadless_ || !queue_.empty(); });
      if (queue_.empty()) return;
      next = queue_.front();
    }
    const bool stored = store_one(*next);
    signal_->publish([&] {
      queue_.pop_front();
      blocks_queued_ -= next->size();
      if (!stored) {
        failed_ = true;
        for (const auto& dropped : queue_) blocks_queued_ -= dropped->size();
        queue_.clear();
      }
    });
  }
}

bool BatchWriter::settle() {
  bool failed = false;
  signal_->wait([&] {
    failed = failed_;
    return blocks_queued_ == 0;
  });
  return !failed;
}

}  // namespace orvanta::detail
