// A read of the next batch (a header chunk or a page) running ahead of the engine thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/pipeline_signal.h"
#include "orvanta/api_error.h"
#include "orvanta/records.h"

namespace orvanta::detail {

using FetchedBatch = std::expected<std::vector<Block>, ApiError>;
using BatchFetch = std::function<FetchedBatch(std::stop_token)>;

// Runs `fetch` on a thread of its own ("orvanta-read"), or on the calling thread when the system
// gives no thread. The result is taken once, on the engine thread. A read that is dropped before
// its result was taken is abandoned: its stop is requested, which ends the transfer at once, and
// nothing waits for its thread, which finishes on its own and only touches what it shares.
class BatchRead {
 public:
  BatchRead(std::shared_ptr<PipelineSignal> signal, BatchFetch fetch);
  BatchRead(const BatchRead&) = delete;
  BatchRead& operator=(const BatchRead&) = delete;
  ~BatchRead();

  // Whether the result is in; call with the signal's mutex held (inside `PipelineSignal::wait`).
  bool ready() const { return state_->result.has_value(); }
  // The result; only once `ready()`.
  FetchedBatch take();

 private:
  struct State {
    std::optional<FetchedBatch> result;  // guarded by the signal's mutex
    std::stop_source stop;
  };
  std::shared_ptr<PipelineSignal> signal_;
  std::shared_ptr<State> state_;
};

}  // namespace orvanta::detail
