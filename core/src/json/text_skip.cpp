#include <array>

#include "orvanta/json_errors.h"
#include "orvanta/json_text.h"

namespace orvanta::json {
namespace {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// A number that is passed over is checked for syntax only: no range, and its errors are
// "invalid number" where a read number would also say "EOF while parsing a value".
TextResult<void> TextReader::skip_integer() {
  const std::size_t size = text_.size();
  const auto peek = [&]() -> int {
    return pos_ < size ? static_cast<unsigned char>(text_[pos_]) : -1;
  };
  const int lead = peek();
  if (lead >= 0) ++pos_;
  if (lead == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return std::unexpected(error(kInvalidNumber));
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    const int first = peek();
    if (first >= 0) ++pos_;
    if (!is_digit(first)) return std::unexpected(error(kInvalidNumber));
    while (is_digit(peek())) ++pos_;
  }
  return {};
}

// Passes over one value without recursion: `open` holds the brackets of the arrays and objects
// entered so far. Commas and closers are checked as they come; a comma right before a closer is
// reported as a missing value or key, the way a reader that never looks back sees it.
TextResult<void> TextReader::skip_value() {
  std::array<char, kMaxDepth + 1> open;
  std::size_t open_count = 0;
  for (;;) {
    const int c = peek_token();
    char frame = 0;
    bool accept_comma = false;
    switch (c) {
      case -1:
        return std::unexpected(peek_error(kEofWhileParsingValue));
      case 'n':
        ++pos_;
        if (auto ident = read_ident("ull"); !ident) return ident;
        break;
      case 't':
        ++pos_;
        if (auto ident = read_ident("rue"); !ident) return ident;
        break;
      case 'f':
        ++pos_;
        if (auto ident = read_ident("alse"); !ident) return ident;
        break;
      case '-':
        ++pos_;
        if (auto number = skip_integer(); !number) return number;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (auto number = skip_integer(); !number) return number;
        break;
      case '"':
        ++pos_;
        if (auto text = skip_string_body(); !text) return text;
        break;
      case '[':
      case '{':
        if (depth_ + static_cast<int>(open_count) >= kMaxDepth) {
          return std::unexpected(peek_error(kRecursionLimitExceeded));
        }
        ++pos_;
        frame = static_cast<char>(c);
        open[open_count++] = frame;
        break;
      default:
        return std::unexpected(peek_error(kExpectedSomeValue));
    }
    if (frame == 0) {
      // A scalar: done unless it was an element or member of an open array or object.
      if (open_count == 0) return {};
      frame = open[open_count - 1];
      accept_comma = true;
    }

    // Close what ends here, until a comma leads to the next element or member.
    for (;;) {
      const int d = peek_token();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) {
          return std::unexpected(
              peek_error(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject));
        }
        if (accept_comma) {
          return std::unexpected(
              peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
        }
        break;
      }
      ++pos_;
      --open_count;
      if (open_count == 0) return {};
      frame = open[open_count - 1];
      accept_comma = true;
    }

    if (frame == '{') {
      const int k = peek_token();
      if (k < 0) return std::unexpected(peek_error(kEofWhileParsingObject));
      if (k != '"') return std::unexpected(peek_error(kKeyMustBeAString));
      ++pos_;
      if (auto key = skip_string_body(); !key) return key;
      const int colon = peek_token();
      if (colon < 0) return std::unexpected(peek_error(kEofWhileParsingObject));
      if (colon != ':') return std::unexpected(peek_error(kExpectedColon));
      ++pos_;
    }
  }
}

}  // namespace orvanta::json
