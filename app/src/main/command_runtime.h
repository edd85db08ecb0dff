// How the page commands start their tasks: the shell runs with the defaults (detached threads,
// real waits); tests give their own so that they can join the tasks and never wait for real time.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "commands.h"
#include "orvanta/detached_task.h"
#include "orvanta/pairing.h"

namespace orvanta {

struct CommandRuntime {
  // Starts `start_pairing`, `logout` and every pairing poll task.
  TaskSpawner spawn = &spawn_detached;
  // A pairing poll task's wait between two polls.
  PollWait poll_wait = PairingEnv{}.poll_wait;
  // Fresh key pairs for `start_pairing`.
  std::function<std::optional<SigningKeyPair>()> new_keys = &SigningKeyPair::generate;
};

// `dispatch_command` with the given runtime.
bool dispatch_command(AppState& state, ShellFacilities& app, const CommandRuntime& runtime,
                      std::string_view name, const CommandPayload& payload, CommandReply reply);

// The text answered when an asynchronous command could not be started.
inline constexpr std::string_view kTaskNotStartedText = "Aufgabe konnte nicht gestartet werden";

}  // namespace orvanta
