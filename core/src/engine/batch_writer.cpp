#include "engine/batch_writer.h"

#include "engine/named_thread.h"
#include "orvanta/batches.h"

namespace orvanta::detail {

BatchWriter::BatchWriter(NodeShared& node, std::shared_ptr<PipelineSignal> signal)
    : node_(node), signal_(std::move(signal)) {}

BatchWriter::~BatchWriter() { (void)settle(); }

void BatchWriter::store(std::shared_ptr<const std::vector<Block>> batch) {
  if (!settle()) return;
  {
    std::lock_guard lock(signal_->mutex);
    busy_ = true;
  }
  auto run = [this, batch = std::move(batch)] {
    bool stored = false;
    try {
      stored = store_batch(node_, *batch);
    } catch (...) {
      // Nothing thrown on the writer leaves it: the store failed (out of memory).
    }
    signal_->publish([&] {
      busy_ = false;
      failed_ = failed_ || !stored;
    });
  };
  thread_ = start_named_thread("orvanta-store", run);
  if (!thread_) run();
}

bool BatchWriter::settle() {
  signal_->wait([this] { return !busy_; });
  thread_.reset();  // joins
  std::lock_guard lock(signal_->mutex);
  return !failed_;
}

}  // namespace orvanta::detail
