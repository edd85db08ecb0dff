// What the page scheme answers for one address: a file of the embedded page, or "not found".
// Every answer carries the content security policy, so that no document of the scheme (a script or
// font opened as a page, an unknown path) runs without it. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "page_files.h"

namespace orvanta {

// The address of the page file `file` ("index.html") under the page scheme and host.
std::string page_address(std::string_view file);

// The one address whose document is the page: only it may be shown and only it reaches the bridge.
std::string page_document_address();

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string policy;  // sent as Content-Security-Policy
};

// The answer for the request of `uri` whose path is `path` (as the web view parsed it):
// 200 with the file when `uri` is on the page's host and `path` names a carried file; 404 with the
// text "{uri} nicht gefunden" for any other address; 500 with the file's error when its data is
// damaged. `policy` is carried in every case.
PageResponse answer_page_request(const EmbeddedPage& page, std::string_view policy,
                                 std::string_view uri, std::string_view path);

}  // namespace orvanta
