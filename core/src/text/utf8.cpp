/*
 * Writes code points as UTF-8 and checks that bytes are well-formed UTF-8. The validator steps
 * over ASCII by itself and hands every other lead byte to `utf8_sequence_at`, then advances by the
 * length it reports.
 */
#include "orvanta/utf8.h"

#include <cstring>

namespace orvanta {

// The range of `cp` is not checked, so surrogates and values above 0x10FFFF must be kept out by
// the caller. As an example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `at` must lie inside `text`. A failing sequence reports how many bytes fitted before the fault:
// E2 82 at the end of the text gives {2, false}. An ASCII lead gets the empty result, so callers
// handle ASCII first.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range the second byte must fall in
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return {k, false};
    const unsigned char c = byte(at + k);
    // Only the second byte can have a narrowed range; later ones need just the 10xxxxxx pattern.
    const bool in_range = k == 1 ? (c >= low && c <= high) : (c & 0xC0) == 0x80;
    if (!in_range) return {k, false};
  }
  return {length, true};
}

bool is_valid_utf8(std::string_view text) {
  const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    // Eight ASCII bytes at a time while there are no others in sight.
    if (text.size() - at >= 8) {
      std::uint64_t chunk;
      // memcpy because `data + at` may be unaligned. The mask tests the top bit of every byte, so
      // byte order does not matter.
      std::memcpy(&chunk, data + at, 8);
      if ((chunk & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    if (data[at] < 0x80) {
      ++at;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace orvanta
