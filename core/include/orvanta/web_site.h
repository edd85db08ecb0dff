// The network's web site as this build knows it: the one place from which the node opens an
// address in the user's browser.
#pragma once

#include <string_view>

namespace orvanta {

// "https://", the web site's host and "/", fixed when the program is built.
std::string_view web_site_prefix();

// Whether `url` begins with the web-site prefix, byte for byte (no case folding, no URL parsing);
// the prefix itself passes. An address on another host whose name merely begins with the web
// site's host does not, since the prefix ends in "/".
bool is_on_web_site(std::string_view url);

}  // namespace orvanta
