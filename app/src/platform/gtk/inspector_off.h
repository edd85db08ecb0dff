// Keeps WebKit's remote inspector shut. With WEBKIT_INSPECTOR_SERVER or
// WEBKIT_INSPECTOR_HTTP_SERVER in the environment, WebKit opens a port on which anyone on the
// machine may take over the page, and with it the command bridge. The variables are read when the
// web context is created.
#pragma once

namespace orvanta {

// Call first in main, while the process has no other thread: removes both variables, so neither
// the web context nor any process started later sees them. A test run driven by WebKit's WebDriver
// keeps them: the driver reaches the program through that server.
void keep_inspector_off();

}  // namespace orvanta
