/*
 * Reads typed values straight from JSON text, without building a tree first. The methods share
 * pos_, the next byte to consume, and depth_, the number of containers entered. To read an object,
 * a caller runs open, then next_key, colon and a value read for each member until no key is left,
 * then end_object; arrays go through open, next_element and end_array in the same way. Failures
 * come back as a TextError holding a byte offset, which format turns into a line and column.
 */
#include <algorithm>

#include <fmt/format.h>

#include "orvanta/json_errors.h"
#include "orvanta/json_text.h"

namespace orvanta::json {

std::string TextReader::format(const TextError& error) const {
  const std::size_t offset = std::min(error.offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return fmt::format("{} at line {} column {}", error.message, line, offset - line_start);
}

// Stands after the bytes consumed so far, so the column is that of the last one read.
TextError TextReader::error(std::string_view message) const {
  return TextError{std::string(message), pos_};
}

// Counts the byte that was looked at but not consumed, hence one further than error; at the end of
// the text there is no such byte and the offset stays at the size.
TextError TextReader::peek_error(std::string_view message) const {
  return TextError{std::string(message), std::min(text_.size(), pos_ + 1)};
}

TextResult<void> TextReader::finish() {
  if (peek_token() >= 0) return std::unexpected(peek_error(kTrailingCharacters));
  return {};
}

// Expects the first letter to be consumed already: for null the caller steps over the n and passes
// "ull".
TextResult<void> TextReader::read_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == text_.size()) return std::unexpected(error(kEofWhileParsingValue));
    if (text_[pos_++] != expected) return std::unexpected(error(kExpectedSomeIdent));
  }
  return {};
}

// A type error names the value met, so a scalar is read in full first (its own syntax errors
// win) and the error stands after it; an array or object is named without being read.
TextError TextReader::invalid_type(std::string_view expected) {
  std::string unexpected;
  // Callers have just used peek_token, so pos_ stands on the first byte of the value.
  const int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto ident = read_ident("ull"); !ident) return std::move(ident.error());
      unexpected = "null";
      break;
    case 't':
      ++pos_;
      if (auto ident = read_ident("rue"); !ident) return std::move(ident.error());
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto ident = read_ident("alse"); !ident) return std::move(ident.error());
      unexpected = "boolean `false`";
      break;
    case '-': {
      ++pos_;
      auto number = read_number(false);
      if (!number) return std::move(number.error());
      unexpected = describe(*number);
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto number = read_number(true);
      if (!number) return std::move(number.error());
      unexpected = describe(*number);
      break;
    }
    case '"': {
      ++pos_;
      auto text = read_string_body();
      if (!text) return std::move(text.error());
      unexpected = describe_string(*text);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      // No JSON value starts with this byte, or the text has ended, so there is no type to name
      // and a syntax error is given instead.
      return peek_error(kExpectedSomeValue);
  }
  return error(invalid_type_text(unexpected, expected));
}

TextResult<std::string> TextReader::read_text() {
  const int c = peek_token();
  if (c == '"') {
    ++pos_;
    auto text = read_string_body();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
  }
  if (c < 0) return std::unexpected(peek_error(kEofWhileParsingValue));
  return std::unexpected(invalid_type(kExpectedText));
}

TextResult<std::optional<std::string>> TextReader::read_optional_text() {
  // Only null starts with n, so a misspelling such as "nul1" fails here as a bad identifier, not
  // as a type error.
  if (peek_token() == 'n') {
    ++pos_;
    if (auto ident = read_ident("ull"); !ident) return std::unexpected(std::move(ident.error()));
    return std::nullopt;
  }
  return read_text();
}

TextResult<std::uint64_t> TextReader::read_unsigned() {
  const int c = peek_token();
  TextResult<Number> number;
  if (c == '-') {
    // read_number expects the minus sign to be consumed and learns of it through its argument.
    ++pos_;
    number = read_number(false);
  } else if (c >= '0' && c <= '9') {
    number = read_number(true);
  } else if (c < 0) {
    return std::unexpected(peek_error(kEofWhileParsingValue));
  } else {
    return std::unexpected(invalid_type(kExpectedUnsigned));
  }
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind) {
    case Number::Kind::kUnsigned:
      return number->unsigned_value;
    // -5 has the right kind but a wrong value. Integers above 2^64 - 1 and -0 come back as kFloat
    // and so end as a type error below.
    case Number::Kind::kSigned:
      return std::unexpected(error(invalid_value_text(describe(*number), kExpectedUnsigned)));
    case Number::Kind::kFloat:
      break;
  }
  return std::unexpected(error(invalid_type_text(describe(*number), kExpectedUnsigned)));
}

TextResult<std::optional<std::uint64_t>> TextReader::read_optional_unsigned() {
  if (peek_token() == 'n') {
    ++pos_;
    if (auto ident = read_ident("ull"); !ident) return std::unexpected(std::move(ident.error()));
    return std::nullopt;
  }
  return read_unsigned();
}

TextResult<void> TextReader::open() {
  // Checked before anything changes, so at most kMaxDepth containers are open at once. The bracket
  // itself is not checked; the caller must have seen it at pos_.
  if (depth_ >= kMaxDepth) return std::unexpected(peek_error(kRecursionLimitExceeded));
  ++depth_;
  ++pos_;
  return {};
}

// The caller owns `first` and sets it to true for each new object. No key means the closing brace
// is next; it stays unread for end_object.
TextResult<std::optional<std::string_view>> TextReader::next_key(bool& first) {
  int c = peek_token();
  if (c == '}') return std::nullopt;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_token();
  } else if (c < 0) {
    return std::unexpected(peek_error(kEofWhileParsingObject));
  } else if (!first) {
    return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
  } else {
    // A comma before the first key also lands here and is then refused as a key that is not a
    // string.
    first = false;
  }
  if (c == '"') {
    ++pos_;
    return read_string_body();
  }
  // Reachable only after a comma, because a brace without one has already returned above.
  if (c == '}') return std::unexpected(peek_error(kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(kEofWhileParsingValue));
  return std::unexpected(peek_error(kKeyMustBeAString));
}

TextResult<void> TextReader::colon() {
  const int c = peek_token();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return std::unexpected(peek_error(kEofWhileParsingObject));
  return std::unexpected(peek_error(kExpectedColon));
}

TextResult<void> TextReader::end_object() {
  const int c = peek_token();
  if (c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  // Meant for when no more members are wanted, so a comma is refused without looking at what
  // follows it.
  if (c == ',') return std::unexpected(peek_error(kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(kEofWhileParsingObject));
  return std::unexpected(peek_error(kTrailingCharacters));
}

// Works like next_key, but true only says that an element should follow: for "[,", the comma is
// left for the value read to refuse.
TextResult<bool> TextReader::next_element(bool& first) {
  int c = peek_token();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_token();
  } else if (c < 0) {
    return std::unexpected(peek_error(kEofWhileParsingList));
  } else if (!first) {
    return std::unexpected(peek_error(kExpectedListCommaOrEnd));
  } else {
    first = false;
  }
  if (c == ']') return std::unexpected(peek_error(kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(kEofWhileParsingValue));
  return true;
}

TextResult<void> TextReader::end_array() {
  const int c = peek_token();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c == ',') {
    // Looks past the comma to tell "[1,]", a trailing comma, from "[1,2]", which has more elements
    // than the caller took.
    ++pos_;
    if (peek_token() == ']') return std::unexpected(peek_error(kTrailingComma));
    return std::unexpected(peek_error(kTrailingCharacters));
  }
  if (c < 0) return std::unexpected(peek_error(kEofWhileParsingList));
  return std::unexpected(peek_error(kTrailingCharacters));
}

// Steps over the closing brace if it is next, so that the error stands after the whole object.
// depth_ is not lowered here.
TextError TextReader::object_error(std::string_view message) {
  if (peek_token() == '}') ++pos_;
  return error(message);
}

TextError TextReader::array_error(std::string_view message) {
  const int c = peek_token();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    peek_token();
  }
  return error(message);
}

}  // namespace orvanta::json
