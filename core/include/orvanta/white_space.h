// Trimming by the Unicode White_Space property, for texts that the node compares or splits
// after removing surrounding white space (the pinned operator key, header chunk lines).
#pragma once

#include <string_view>

namespace orvanta {

// `text` without leading and trailing Unicode White_Space characters. `text` is UTF-8; bytes
// that are not part of a white-space character are left alone.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvanta
