// Work that runs on a thread of its own and that nobody waits for: the pairing poll, and the
// page commands that send a node-service request.
#pragma once

#include <functional>

namespace orvanta {

// Starts `task` so that it runs to its end on its own; false when it could not be started, in
// which case the task is released unrun. Tests give their own so that they can join the tasks.
using TaskSpawner = std::function<bool(std::function<void()> task)>;

// Runs `task` on a new detached thread. An exception that leaves the task is logged and ends the
// thread quietly. False when the system gives no new thread.
bool spawn_detached(std::function<void()> task);

}  // namespace orvanta
