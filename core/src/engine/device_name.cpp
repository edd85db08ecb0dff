/*
 * Reduces a device name to letters, digits and a little punctuation, one UTF-8 sequence at a time,
 * copying the bytes it keeps unchanged.
 */
#include "orvanta/device_name.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "orvanta/utf8.h"

namespace orvanta {
namespace {

constexpr std::string_view kKeptPunctuation = " ._'()-";

// Expects one valid, non-empty sequence. For C3 A4 the mask is 0x7F >> 2 = 0x1F, which leaves 3,
// and 3 << 6 | 0x24 gives U+00E4.
std::uint32_t decode(std::string_view bytes) {
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  if (bytes.size() == 1) return b0;
  std::uint32_t code_point = b0 & (0x7Fu >> bytes.size());
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    code_point = code_point << 6 | (static_cast<std::uint8_t>(bytes[i]) & 0x3Fu);
  }
  return code_point;
}

bool is_kept(std::uint32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kKeptPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
  }
  const auto u = static_cast<UChar32>(c);
  // The alphabetic property leaves out decimal digits of other scripts, hence the categories
  // below.
  if (u_isUAlphabetic(u)) return true;
  const auto category = u_charType(u);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

std::string clean_device_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size() && count < kMaxDeviceNameChars;) {
    std::size_t length = 1;
    bool valid = true;
    if (static_cast<std::uint8_t>(name[at]) >= 0x80) {
      const Utf8Sequence sequence = utf8_sequence_at(name, at);
      length = sequence.length;
      valid = sequence.valid;
    }
    const std::string_view bytes = name.substr(at, length);
    // Advances before the test, so a dropped sequence cannot be read again. Dropped ones do not
    // use up the limit either.
    at += length;
    if (!valid || !is_kept(decode(bytes))) continue;
    kept.append(bytes);
    ++count;
  }
  // Trimming follows the limit, so the result can be shorter than it. A name with nothing left but
  // spaces becomes "PC".
  const std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "PC";
  const std::size_t last = kept.find_last_not_of(' ');
  return kept.substr(first, last - first + 1);
}

}  // namespace orvanta
