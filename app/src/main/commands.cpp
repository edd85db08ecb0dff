/*
 * Finds the command's name in a constant table, packs the call into a Call and runs the matching
 * handler on the caller's thread. Handlers with arguments check them before they change anything,
 * and each path ends in one answer. Starting a pairing and logging out pass the reply on to
 * run_as_task, which answers from the spawned task.
 */
#include "commands.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "autostart.h"
#include "command_args.h"
#include "command_runtime.h"
#include "orvanta/logout.h"
#include "orvanta/pairing.h"
#include "orvanta/web_site.h"
#include "status_record.h"
#include "url_opener.h"

namespace orvanta {
namespace {

constexpr std::string_view kNull = "null";

// Lives on dispatch_command's stack and mostly holds references, so a task must capture its own
// copies and never the Call itself.
struct Call {
  AppState& state;
  ShellFacilities& app;
  const CommandRuntime& runtime;
  std::string_view name;
  const CommandPayload& payload;
  CommandReply reply;

  void answer(CommandResult result) { reply(std::move(result)); }
  void fail(std::string text) { reply(std::unexpected(std::move(text))); }
};

// Runs `body` as a task of its own and answers with its result from there. The reply is shared
// with the task so that a task that cannot be started still gets its one answer.
void run_as_task(Call& call, std::function<CommandResult()> body) {
  // The reply is moved out of the call here, so a handler must not use answer() or fail() after
  // run_as_task.
  auto reply = std::make_shared<CommandReply>(std::move(call.reply));
  const bool started = call.runtime.spawn([reply, body = std::move(body)] {
    CommandResult result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    (*reply)(std::move(result));
  });
  if (!started) (*reply)(std::unexpected(std::string(kTaskNotStartedText)));
}

void status(Call& call) { call.answer(status_record_json(status_snapshot(*call.state.node))); }

void settings(Call& call) {
  call.answer(settings_info_json(read_settings(call.app.autostart, call.app.package)));
}

void set_paused(Call& call) {
  const auto on = CommandArgs(call.name, call.payload).boolean("on");
  if (!on) return call.fail(on.error());
  call.state.node->set_paused(*on);
  call.answer(std::string(kNull));
}

void open_verify(Call& call) {
  // Only what the user sees counts: the pairing of the status, not the pending slot.
  const auto pairing = status_snapshot(*call.state.node).pairing;
  // The pairing is a copy from the snapshot, so the address checked below is the very one opened,
  // even if the status changes meanwhile.
  if (!pairing) return call.fail("kein Code");
  if (!is_on_web_site(pairing->verify_url)) return call.fail("Adresse nicht erlaubt");
  const auto opened = call.app.url_opener.open(pairing->verify_url);
  if (!opened) return call.fail(opened.error());
  call.answer(std::string(kNull));
}

void set_autostart_command(Call& call) {
  const auto on = CommandArgs(call.name, call.payload).boolean("on");
  if (!on) return call.fail(on.error());
  const auto done = set_autostart(call.app.autostart, call.app.package, *on);
  if (!done) return call.fail(done.error());
  call.answer(std::string(kNull));
}

void cancel_pairing_command(Call& call) {
  cancel_pairing(*call.state.node);
  call.answer(std::string(kNull));
}

void start_pairing(Call& call) {
  // A missing or mistyped name is answered at once on the calling thread, before any task exists.
  auto name = CommandArgs(call.name, call.payload).text("name");
  if (!name) return call.fail(name.error());
  // The opener is captured by reference and used from the task, so it has to outlive the call. Its
  // result is dropped: a page that does not open does not fail the pairing.
  PairingEnv env{.open_url = [&opener = call.app.url_opener](
                                 const std::string& url) { (void)opener.open(url); },
                 .new_keys = call.runtime.new_keys,
                 .poll_wait = call.runtime.poll_wait,
                 .spawn = call.runtime.spawn};
  // The copied node pointer keeps the shared state alive for as long as the task runs.
  run_as_task(
      call,
      [node = call.state.node, name = std::move(*name), env = std::move(env)]() -> CommandResult {
        auto info = begin_pairing(node, name, env);
        if (!info) return std::unexpected(std::move(info.error()));
        return pairing_info_json(*info);
      });
}

void logout_command(Call& call) {
  run_as_task(call, [node = call.state.node]() -> CommandResult {
    logout(*node);
    return std::string(kNull);
  });
}

using Handler = void (*)(Call&);

// The size must equal the number of rows: a larger one would add an entry with an empty name and a
// null handler, which an empty command name would then call.
constexpr std::array<std::pair<std::string_view, Handler>, 8> kCommands{{
    {"status", &status},
    {"settings", &settings},
    {"set_paused", &set_paused},
    {"open_verify", &open_verify},
    {"set_autostart", &set_autostart_command},
    {"cancel_pairing", &cancel_pairing_command},
    {"start_pairing", &start_pairing},
    {"logout", &logout_command},
}};

}  // namespace

bool dispatch_command(AppState& state, ShellFacilities& app, const CommandRuntime& runtime,
                      std::string_view name, const CommandPayload& payload, CommandReply reply) {
  for (const auto& [command, handler] : kCommands) {
    // Exact bytes: no case folding, no trimming.
    if (command != name) continue;
    // Takes the name from the table, not from the caller. The reply is moved only once a row has
    // matched, and the return below ends the loop.
    Call call{state, app, runtime, command, payload, std::move(reply)};
    handler(call);
    return true;
  }
  return false;
}

bool dispatch_command(AppState& state, ShellFacilities& app, std::string_view name,
                      const CommandPayload& payload, CommandReply reply) {
  static const CommandRuntime kRuntime;
  return dispatch_command(state, app, kRuntime, name, payload, std::move(reply));
}

}  // namespace orvanta
