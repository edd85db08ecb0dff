/*
 * Reads or skips the body of a JSON string, starting just after its opening quote. Both
 * read_string_body and skip_string_body let skip_to_escape run to the next byte that matters and
 * then act on it: a quote ends the string, a backslash goes to an escape handler, a control
 * character is an error. They share pos_, which only moves forward, and the reading path also
 * gathers unescaped text in scratch_. A string without escapes is returned as a view of the input,
 * with no copy made.
 */
#include <bit>
#include <cstring>

#include "orvanta/json_errors.h"
#include "orvanta/json_text.h"
#include "orvanta/utf8.h"

namespace orvanta::json {
namespace {

constexpr bool is_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Returns -1 for a byte that is no hex digit, which read_hex_escape tests for; 'b' gives 98 - 97 +
// 10 = 11.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Moves to the next quote, backslash or control character (or the end), eight bytes at a time
// while none is in sight.
void TextReader::skip_to_escape() noexcept {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  // The arithmetic below finds the earliest hit only if the first byte of the text is the lowest
  // byte of the integer, so other byte orders rely on the byte loop alone.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (size - pos_ >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, data + pos_, 8);
      // Sets the high bit of each byte below 0x20; ~chunk drops bytes from 0x80 up, so UTF-8
      // sequences do not stop the scan. A borrow can mark a byte wrongly only above a real hit,
      // which leaves the lowest mark exact.
      const std::uint64_t control = (chunk - kOnes * 0x20) & ~chunk;
      const std::uint64_t quote_bytes = chunk ^ (kOnes * '"');
      const std::uint64_t quote = (quote_bytes - kOnes) & ~quote_bytes;
      const std::uint64_t backslash_bytes = chunk ^ (kOnes * '\\');
      const std::uint64_t backslash = (backslash_bytes - kOnes) & ~backslash_bytes;
      const std::uint64_t found = (control | quote | backslash) & kHigh;
      if (found != 0) {
        // A mark is the top bit of its byte, so a quote in byte 2 sets bit 23, and 23 / 8 moves
        // pos_ on by 2.
        pos_ += static_cast<std::size_t>(std::countr_zero(found)) / 8;
        return;
      }
      pos_ += 8;
    }
  }
  while (pos_ < size && !is_escape(static_cast<unsigned char>(data[pos_]))) ++pos_;
}

TextResult<std::uint16_t> TextReader::read_hex_escape() {
  // Four bytes must remain before text_ is indexed. With fewer, the error is end of input, even if
  // one of them is no hex digit.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error(kEofWhileParsingString));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(static_cast<unsigned char>(text_[pos_]));
    // Stepping first leaves pos_ behind a bad digit when the error is made.
    ++pos_;
    if (digit < 0) return std::unexpected(error(kInvalidEscape));
    n = static_cast<std::uint16_t>((n << 4) | digit);
  }
  return n;
}

// After the backslash: appends the escaped character to scratch_. Surrogates must pair up.
TextResult<void> TextReader::read_escape() {
  if (pos_ == text_.size()) return std::unexpected(error(kEofWhileParsingString));
  const char c = text_[pos_++];
  switch (c) {
    case '"':
      scratch_.push_back('"');
      return {};
    case '\\':
      scratch_.push_back('\\');
      return {};
    case '/':
      scratch_.push_back('/');
      return {};
    case 'b':
      scratch_.push_back('\b');
      return {};
    case 'f':
      scratch_.push_back('\f');
      return {};
    case 'n':
      scratch_.push_back('\n');
      return {};
    case 'r':
      scratch_.push_back('\r');
      return {};
    case 't':
      scratch_.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(kInvalidEscape));
  }
  auto first = read_hex_escape();
  if (!first) return std::unexpected(std::move(first.error()));
  const std::uint16_t n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(kLoneLeadingSurrogateInHexEscape));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return {};
  }
  // A leading surrogate: the trailing one must follow as the next \u escape.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return std::unexpected(error(kEofWhileParsingString));
    if (text_[pos_++] != expected) return std::unexpected(error(kUnexpectedEndOfHexEscape));
  }
  auto second = read_hex_escape();
  if (!second) return std::unexpected(std::move(second.error()));
  const std::uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(kLoneLeadingSurrogateInHexEscape));
  // Each half carries ten bits: for D83D DE00 that is 0x3D << 10 = 0xF400, joined with 0x200 to
  // 0xF600, and adding 0x10000 gives 0x1F600.
  append_utf8(scratch_, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) |
                         static_cast<std::uint32_t>(n2 - 0xDC00)) +
                            0x10000);
  return {};
}

// The text is checked as UTF-8 only once the closing quote is found, so a syntax error later in
// the string takes precedence, and the error stands after the quote.
TextResult<std::string_view> TextReader::read_string_body() {
  // A returned view points into text_ or scratch_. This clear invalidates a view into scratch_
  // from an earlier call, so callers must copy what they keep.
  scratch_.clear();
  bool copied = false;
  std::size_t start = pos_;
  for (;;) {
    skip_to_escape();
    if (pos_ == text_.size()) return std::unexpected(error(kEofWhileParsingString));
    const char c = text_[pos_];
    if (c == '"') {
      std::string_view result;
      if (copied) {
        scratch_.append(text_, start, pos_ - start);
        result = scratch_;
      } else {
        result = text_.substr(start, pos_ - start);
      }
      ++pos_;
      if (!is_valid_utf8(result)) return std::unexpected(error(kInvalidUnicodeCodePoint));
      return result;
    }
    if (c == '\\') {
      // Copies the plain run before the backslash. For a\nb this appends a, read_escape appends
      // the newline, and start then marks b.
      scratch_.append(text_, start, pos_ - start);
      copied = true;
      ++pos_;
      if (auto escape = read_escape(); !escape) return std::unexpected(std::move(escape.error()));
      start = pos_;
      continue;
    }
    // Stepping over the character places this error after it, unlike in skip_string_body.
    ++pos_;
    return std::unexpected(error(kControlCharacterWhileParsingString));
  }
}

// Accepts the same letters as read_escape, so the two lists must change together, but leaves
// scratch_ alone: text returned earlier by read_string_body survives a skipped string.
TextResult<void> TextReader::skip_escape() {
  if (pos_ == text_.size()) return std::unexpected(error(kEofWhileParsingString));
  switch (text_[pos_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return {};
    case 'u':
      if (auto hex = read_hex_escape(); !hex) return std::unexpected(std::move(hex.error()));
      return {};
    default:
      return std::unexpected(error(kInvalidEscape));
  }
}

// A string that is passed over: escapes and control characters are checked, UTF-8 and the
// pairing of surrogates are not. A control character's error stands before it.
TextResult<void> TextReader::skip_string_body() {
  for (;;) {
    skip_to_escape();
    if (pos_ == text_.size()) return std::unexpected(error(kEofWhileParsingString));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      ++pos_;
      if (auto escape = skip_escape(); !escape) return std::unexpected(std::move(escape.error()));
      continue;
    }
    return std::unexpected(error(kControlCharacterWhileParsingString));
  }
}

}  // namespace orvanta::json
