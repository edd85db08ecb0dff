/*
 * Converts between UTF-8 text and UTF-16LE bytes, strictly in both directions: ill-formed input
 * gives no result rather than a replacement character. Encoding takes one code point at a time
 * from the text and writes it as one or two units, low byte first. Decoding joins the bytes back
 * into units, pairs up surrogates and hands the code points to append_utf8.
 */
#include "identity/utf16.h"

#include "orvanta/utf8.h"

namespace orvanta::utf16 {
namespace {

// Decodes the code point starting at bytes[i] and advances i; none for ill-formed input.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length, so the check after the loop refuses
    // overlong forms: C0 80 gives cp 0, below 0x80.
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // i is below bytes.size() here, so the subtraction cannot wrap, and a sequence cut off by the
  // end fails before a byte past it is read.
  if (bytes.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

void push_unit(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_le(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Reserving the worst case up front keeps the secret in one allocation that the caller wipes.
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = next_code_point(text, i);
    if (!cp) return std::nullopt;
    if (*cp < 0x10000) {
      push_unit(out, static_cast<char16_t>(*cp));
    } else {
      // U+1F600 leaves v = 0xF600: its top bits 0x3D give the unit 0xD83D, its low ten bits 0x200
      // give 0xDE00.
      const char32_t v = *cp - 0x10000;
      push_unit(out, static_cast<char16_t>(0xD800 | (v >> 10)));
      push_unit(out, static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::string> decode_le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  };
  const std::size_t units = bytes.size() / 2;
  std::string out;
  // Three bytes per unit is the worst case, since a surrogate pair turns two units into only four
  // bytes.
  out.reserve(units * 3);
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 == units) return std::nullopt;
      const char16_t low = unit(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      // The low surrogate went out with the high one; visiting it again would fail as unpaired.
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace orvanta::utf16
