// The engine's world in a test: every wait moves the engine's steady clock and the node's wall
// clock instead of the thread, draws come from the test, and the run stops once `stop_when` holds
// after a pass (or after `max_passes`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvanta/engine.h"
#include "orvanta/engine_stop.h"

namespace orvanta::testing {

class FakeEnv final : public EngineEnv {
 public:
  FakeEnv(std::atomic<std::uint64_t>& clock, EngineStopSender& stop) : clock_(clock), stop_(stop) {}

  std::uint64_t steady_ms() override { return steady; }
  void wait_between_passes(EngineStopReceiver&, std::chrono::milliseconds duration) override {
    ++passes;
    waits.push_back(duration);
    if (after_pass) after_pass(passes);
    elapse(static_cast<std::uint64_t>(duration.count()) + extra_wait_ms);
    if (passes >= max_passes || (stop_when && stop_when())) stop_.send(true);
  }
  void pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    elapse(static_cast<std::uint64_t>(duration.count()));
  }
  // Time that passes for both clocks.
  void elapse(std::uint64_t ms) {
    steady += ms;
    clock_ += ms;
  }
  std::uint64_t draw(std::uint64_t max) override {
    draws.push_back(max);
    return pick ? pick(max) : 0;
  }

  // Far from the wall clock's reading, so that a due time taken from the wrong clock shows.
  std::uint64_t steady = 5'000'000;
  int passes = 0;
  int max_passes = 1;
  std::uint64_t extra_wait_ms = 0;  // time that passes on top of each wait (a sleeping machine)
  std::function<bool()> stop_when;
  std::function<void(int pass)> after_pass;
  std::function<std::uint64_t(std::uint64_t max)> pick;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::uint64_t> draws;

 private:
  std::atomic<std::uint64_t>& clock_;
  EngineStopSender& stop_;
};

}  // namespace orvanta::testing
