// Small UTF-8 helpers shared by the JSON reader and the identity stores. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

// Whether `text` is well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of the Unicode scalar value `code_point`.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace orvanta
