// Serves the embedded page to the web view under "orvanta://localhost/": each file decompressed
// when asked for, every answer (a missing file's 404 too) with the content security policy header.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "page_files.h"
#include "page_response.h"

namespace orvanta {

// Registers the scheme on `context` as a secure origin of its own and serves `page` from it.
// `page` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const EmbeddedPage& page);

}  // namespace orvanta
