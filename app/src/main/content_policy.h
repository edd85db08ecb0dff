// The content security policy under which the embedded page runs, sent with every response of the
// page scheme. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The policy with `script_hash_source` (a CSP hash source such as "'sha256-…'", made when the
// program is built) added to script-src:
//   default-src 'self'; script-src 'self' {hash}; style-src 'self' 'unsafe-inline';
//   img-src 'self' data:; font-src 'self'; connect-src ipc:
// The bridge reaches the shell through WebKit's message handler, not through a connection, so
// connect-src names no origin of its own and the page can open no connection at all. The shell's
// injected bridge needs no script source: user scripts run outside the page's policy.
std::string content_security_policy(std::string_view script_hash_source);

}  // namespace orvanta
