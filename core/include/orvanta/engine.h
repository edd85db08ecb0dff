// The engine: the node's one long-lived worker. In passes, while an identity is stored and the
// node is not paused, it synchronises each ledger whose time has come and works through that
// ledger's content backlog, runs the random spot check, the check cycle and the `me` report when
// each is due, then waits 2 seconds (less when the stop value changes).
#pragma once

#include <chrono>
#include <memory>

#include "orvanta/engine_stop.h"
#include "orvanta/node_state.h"

namespace orvanta {

// How the engine waits. The engine calls these on its own thread; tests give their own so that
// no test waits for real time.
class EngineWaits {
 public:
  virtual ~EngineWaits() = default;
  // The wait between passes: `duration`, or less when the stop value changes.
  virtual void between_passes(EngineStopReceiver& stop, std::chrono::milliseconds duration) = 0;
  // The pause after a content check that passed.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

// Waits on the system's steady clock.
EngineWaits& real_engine_waits();

// Runs passes until a pass begins with the stop value true (or the sending end gone). Blocks the
// calling thread for the whole run; the schedule lives in this call alone.
void run_engine(std::shared_ptr<NodeShared> node, EngineStopReceiver stop,
                EngineWaits& waits = real_engine_waits());

// Starts `run_engine` on a detached thread of its own ("orvanta-engine"); nothing waits for it.
void start_engine(std::shared_ptr<NodeShared> node, EngineStopReceiver stop);

}  // namespace orvanta
