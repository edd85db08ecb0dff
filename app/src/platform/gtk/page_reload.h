// Loading the page again when the main window's web process ends (a crash, the system's memory
// killer): the window lives on and gets a new web process, so it is never left blank, while one
// that crashes at every load waits longer and longer before each new try (web_process_restarts.h).
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace orvanta {

// From now on, each time the web process of `view` ends, logs the end with WebKit's reason and
// loads `address` in the view again, once the wait of WebProcessRestarts has passed and the view
// is shown: a hidden window gets its new web process only when it is shown again, since nobody
// would see the page until then, and one shown before its wait is over loads when the wait ends.
void reload_page_when_web_process_ends(WebKitWebView* view, std::string address);

}  // namespace orvanta
