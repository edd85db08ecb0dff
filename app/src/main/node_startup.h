// Building the node at start-up: data folder, register database, identity store, configuration,
// HTTPS client, initial status, shared state and the engine, in this order.
//
// Runs once, on the main thread, when the shell's event loop is ready and the main window exists.
// The environment is read here and only here: a change takes effect at the next start.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app_state.h"
#include "orvanta/engine_stop.h"
#include "orvanta/http_client.h"
#include "orvanta/identity_store.h"
#include "orvanta/node_state.h"
#include "startup_environment.h"
#include "startup_failure.h"

namespace orvanta {

// The built-in addresses of this build; the environment may replace each (ORVANTA_API,
// ORVANTA_REGISTER, ORVANTA_CHUNKS).
NodeConfig default_node_config();

// The parts of start-up that reach outside the process; tests replace them.
struct NodeStartupSeams {
  // The credential store when ORVANTA_FILE_SECRETS does not choose the file store.
  std::function<std::shared_ptr<IdentityStore>()> make_keyring_store;
  std::function<std::expected<std::shared_ptr<http::HttpClient>, std::string>()> make_http_client;
  // Starts the engine on a thread of its own and returns at once; nothing waits for it. The
  // error is the system's text when no thread could be made.
  std::function<std::expected<void, std::string>(std::shared_ptr<NodeShared>, EngineStopReceiver)>
      start_engine;
};

// The session's Secret Service, the client of `http::ClientOptions{}` (the build's user agent,
// 10 s to connect, 20 s per request) and the real engine.
NodeStartupSeams real_node_startup_seams();

// Builds the node from the environment and starts its engine. The data folder is created private
// to the user (0700); the per-user folder, when it exists with wider permissions, is tightened to
// that, while a folder named by ORVANTA_DATA is left as it is and only reported. Each override
// in force is logged with its value. Before the database is opened the data folder's lock is
// taken; when another node holds it, no node is built and the failure is `already_running`
// (status 0). A failure ends start-up with the setup-failure report (status 101), or with the
// HTTPS client's text when the client cannot be built. An engine that cannot start is a setup
// failure too: a node whose copy never moves would go on showing its last verified state as
// current. What earlier steps created stays on disk: the data folder, and "register.db" with its
// schema once the database step has passed. A "register.db" that is damaged or not a database is
// no failure: it is set aside, a fresh copy starts with the key pins and alarm marks that still
// read cleanly, and the node's first event and the log say so; when no fresh copy can be made,
// the node starts without one, says so, and the engine makes it once it can.
std::expected<AppState, StartupFailure> build_node(const Environment& env,
                                                   const NodeStartupSeams& seams);

}  // namespace orvanta
