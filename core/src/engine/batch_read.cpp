#include "engine/batch_read.h"

#include "engine/named_thread.h"

namespace orvanta::detail {

BatchRead::BatchRead(std::shared_ptr<PipelineSignal> signal, BatchFetch fetch)
    : signal_(std::move(signal)), state_(std::make_shared<State>()) {
  // The thread owns what it uses: the fetch (which holds its own copy of the register client),
  // the state and the signal.
  auto run = [signal = signal_, state = state_, fetch = std::move(fetch)] {
    FetchedBatch result = std::unexpected(ApiError::network("out of memory"));
    try {
      result = fetch(state->stop.get_token());
    } catch (...) {
      // Nothing thrown on a reader leaves it: the read failed.
    }
    signal->publish([&] { state->result = std::move(result); });
  };
  thread_ = start_named_thread("orvanta-read", run);
  if (!thread_) run();
}

BatchRead::~BatchRead() {
  if (!thread_) return;
  bool in = false;
  {
    std::lock_guard lock(signal_->mutex);
    in = state_->result.has_value();
  }
  // A read whose result is in has ended its transfer; all that is left of its thread is the exit,
  // which a taken read must not make the engine wait for.
  if (in) {
    thread_->detach();
    return;
  }
  state_->stop.request_stop();
  thread_->join();
}

FetchedBatch BatchRead::take() {
  std::lock_guard lock(signal_->mutex);
  return std::move(*state_->result);
}

}  // namespace orvanta::detail
