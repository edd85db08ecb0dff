// A read of the next batch (a header chunk or a page) running ahead of the engine thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/pipeline_signal.h"
#include "orvanta/api_error.h"
#include "orvanta/records.h"

namespace orvanta::detail {

using FetchedBatch = std::expected<std::vector<Block>, ApiError>;
using BatchFetch = std::function<FetchedBatch(std::stop_token)>;

// Runs `fetch` on a thread of its own ("orvanta-read"), or on the calling thread when the system
// gives no thread. The result is taken once, on the engine thread. A read that is dropped before
// its result was in is abandoned: its stop is requested and the drop waits for its thread to
// end, so that the register never sees the engine's next read while this one still runs. The stop
// wakes the transfer from its wait for the peer and ends it at once. Only work that the stop does
// not reach holds the drop longer: reading an answer already received (at most 4 MiB of text),
// and a name lookup under way, which libcurl lets finish before it lets go of the transfer (the
// system resolver's time-out: 5 s a try with glibc's defaults; the shared DNS cache makes a lookup
// rare). Drop it without the signal's mutex held.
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
  std::optional<std::jthread> thread_;  // none when the read ran on the calling thread
};

}  // namespace orvanta::detail
