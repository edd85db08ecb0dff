// Serves the embedded page to the web view under "orvanta://localhost/": each file decompressed
// when asked for, HTML files with the content security policy header. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "page_files.h"

namespace orvanta {

// The address of the page file `file` ("index.html") under the page scheme.
std::string page_address(std::string_view file);

// Registers the scheme on `context` as a secure origin of its own and serves `page` from it.
// `page` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const EmbeddedPage& page);

}  // namespace orvanta
