// The page's one entry into the node: eight commands selected by exact name.
//
// The shell carries each call from the page (a command name and its arguments) to
// `dispatch_command` on the main thread and hands the reply back to the page. The synchronous
// commands reply before `dispatch_command` returns; `start_pairing` and `logout` reply later from
// a detached thread of their own, so the shell must hop the reply to the main thread itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_state.h"

namespace orvanta {

class UrlOpener;
class AutostartEntry;
class PackageRuntime;

// The shell's facilities that some commands reach: the URL opener (open_verify, start_pairing)
// and the start-at-login layers (settings, set_autostart). Owned by the shell, outliving every
// call.
struct ShellFacilities {
  UrlOpener& url_opener;
  AutostartEntry& autostart;
  PackageRuntime& package;
};

// The arguments of one call as the page sent them: the JSON text of an object, or raw bytes.
using CommandPayload = std::variant<std::string, std::vector<std::uint8_t>>;

// A command's answer: the JSON text of its result, or an error text.
using CommandResult = std::expected<std::string, std::string>;

// Receives the answer of one handled call, exactly once, on any thread.
using CommandReply = std::function<void(CommandResult)>;

// Runs (or starts) the command `name` and returns true; `reply` then receives its answer. Any
// other name returns false without calling `reply`: the shell rejects the call with
// "Command {name} not found".
bool dispatch_command(AppState& state, ShellFacilities& app, std::string_view name,
                      const CommandPayload& payload, CommandReply reply);

}  // namespace orvanta
