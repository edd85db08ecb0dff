#include "engine/batch_writer.h"

#include <utility>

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

void BatchWriter::start_thread() {
  if (thread_ || threadless_) return;
  thread_ = start_named_thread("orvanta-store", [this] { work(); });
  if (!thread_) signal_->publish([this] { threadless_ = true; });
}

void BatchWriter::start() {
  if (thread_ || threadless_) return;
  signal_->publish([this] { checkpoint_ = true; });
  start_thread();
  // Without a thread of its own the checkpoint is left to SQLite's commits.
  if (threadless_) signal_->publish([this] { checkpoint_ = false; });
}

void BatchWriter::store(std::shared_ptr<const std::vector<Block>> blocks) {
  signal_->publish([&] {
    if (failed_) return;
    blocks_queued_ += blocks->size();
    queue_.push_back(std::move(blocks));
  });
  start_thread();
  if (threadless_) work();
}

// Stores what is queued, in order; on the writer's thread until the writer ends, or on the engine
// thread until the queue is empty.
void BatchWriter::work() {
  while (true) {
    std::shared_ptr<const std::vector<Block>> next;
    bool checkpoint = false;
    {
      std::unique_lock lock(signal_->mutex);
      signal_->changed.wait(
          lock, [this] { return ending_ || threadless_ || checkpoint_ || !queue_.empty(); });
      checkpoint = std::exchange(checkpoint_, false);
      if (!checkpoint && queue_.empty()) return;
      if (!checkpoint) next = queue_.front();
    }
    if (checkpoint) {
      // Its failure changes nothing: SQLite checkpoints at a later commit.
      std::lock_guard lock(node_.db_mutex);
      (void)node_.db.checkpoint();
      continue;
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
