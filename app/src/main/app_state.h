// The state the shell keeps for the page commands and the tray: the node's shared state and the
// only sending end of the engine's stop channel. Exactly one exists, from the end of start-up until
// the process ends; it is used on the main thread.
#pragma once

#include <memory>

#include "data_folder.h"
#include "orvanta/engine_stop.h"
#include "orvanta/node_state.h"

namespace orvanta {

struct AppState {
  std::shared_ptr<NodeShared> node;
  EngineStopSender stop;
  // Held for the life of the node: no second node works on the same data folder meanwhile.
  DataFolderLock data_lock;
};

}  // namespace orvanta
