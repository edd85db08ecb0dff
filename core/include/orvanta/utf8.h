// The UTF-8 sequence rule of the node, shared by the JSON reader, the identity stores, the store's
// text columns and the register's repair of answers. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

// Whether `text` is well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The UTF-8 sequence that starts at `text[at]` (a byte of 0x80 or more): its length and whether it
// is well formed. An ill-formed sequence's length is its maximal part that could still have
// begun a well-formed one (at least 1), the unit that one U+FFFD replaces.
struct Utf8Sequence {
  std::size_t length = 1;
  bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// Appends the UTF-8 form of the Unicode scalar value `code_point`.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace orvanta
