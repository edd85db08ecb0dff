// The page's one channel into the core: `window.__ORVANTA__.invoke(name, args)`, injected at
// document start into the page's own documents, returning a promise that resolves with the
// command's JSON result (parsed) or rejects with its error text.
//
// The page posts [key, name, payload] to the script message handler "orvanta" (key: the bridge's
// secret of this run; payload: the JSON text of `args`, or the bytes of a typed array or
// ArrayBuffer); the handler keeps the reply and hands the call to the dispatcher on the main
// thread. A message is answered only while the view shows the page's document and only when it
// carries the key, which the injected script alone holds. The dispatcher's reply may come from
// any thread: it is carried to the main thread before WebKit is touched.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "commands.h"

namespace orvanta {

// Runs or starts the command `name` and returns true, or returns false for a name it does not
// know (without calling `reply`). Called on the main thread.
using CommandDispatcher =
    std::function<bool(std::string_view name, const CommandPayload& payload, CommandReply reply)>;

// The script the page gets at document start, holding `key`; it defines `window.__ORVANTA__` and
// nothing else.
std::string bridge_script(std::string_view key);

// Installs the script and the handler on the content manager of `view`. Calls are taken only from
// the page's own document. `dispatch` lives as long as the view.
void install_command_bridge(WebKitWebView* view, CommandDispatcher dispatch);

}  // namespace orvanta
