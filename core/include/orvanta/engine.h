// The engine: the node's one long-lived worker. In passes, while an identity is stored and the
// node is not paused, it synchronises each ledger whose time has come and works through that
// ledger's content backlog, runs the random spot check, the check cycle and the `me` report when
// each is due, then waits 2 seconds (less when the stop value changes).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "orvanta/engine_stop.h"
#include "orvanta/node_state.h"

namespace orvanta {

// What the engine needs of the world besides the node: its clock, its waits and its random draws.
// The engine calls these on its own thread; tests give their own so that no test waits for real
// time.
class EngineEnv {
 public:
  virtual ~EngineEnv() = default;
  // Milliseconds from an arbitrary origin on a clock that nobody sets and that runs on while the
  // machine sleeps. Every due time of the engine is kept on it; the node's wall clock, which a
  // person or a time service may set back or forward, stays for time stamps and event times.
  virtual std::uint64_t steady_ms() = 0;
  // The wait between passes: `duration`, or less when the stop value changes.
  virtual void wait_between_passes(EngineStopReceiver& stop,
                                   std::chrono::milliseconds duration) = 0;
  // The pause after a content check that passed.
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // A whole number drawn uniformly from 0 to `max`, both included.
  virtual std::uint64_t draw(std::uint64_t max) = 0;
};

// Reads and waits on the system's clock since boot (which counts suspended time too); draws from
// a generator seeded from the operating system's random source.
EngineEnv& system_engine_env();

// Runs passes until a pass begins with the stop value true (or the sending end gone). Blocks the
// calling thread for the whole run; the schedule lives in this call alone.
void run_engine(std::shared_ptr<NodeShared> node, EngineStopReceiver stop,
                EngineEnv& env = system_engine_env());

// Starts `run_engine` on a detached thread of its own ("orvanta-engine"); nothing waits for it.
// The error is the system's text when no thread could be made.
std::expected<void, std::string> start_engine(std::shared_ptr<NodeShared> node,
                                              EngineStopReceiver stop);

}  // namespace orvanta
