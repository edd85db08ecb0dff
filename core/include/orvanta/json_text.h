// The text road of the JSON reader: a pull reader that reads records straight from the bytes of
// an answer, without building a `Value` first.
//
// A `TextReader` walks one text from the front. Record readers ask it for the next token, for the
// next key or element of the object or array they are in, and for field values by the field rules
// (text, unsigned, optional ...). Values of keys that a record does not define are passed over for
// their syntax only: escapes and control characters of their strings count, their UTF-8 and
// surrogate pairs do not. Strings that are read are unescaped and must be valid UTF-8 with paired
// surrogates.
//
// Failures are `TextError` values: the text and the byte offset at which reading stopped. Call
// `TextReader::format` to get the text with its " at line {} column {}" suffix, where the line is
// 1 plus the line feeds before that offset and the column the bytes of that line up to it.
//
// Nesting: the outermost array or object is level 1; opening level 128 fails with
// "recursion limit exceeded", for values that are read and for values that are passed over.
//
// A reader is used by one thread at a time; it refers to the text and does not own it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::json {

struct TextError {
  std::string message;
  std::size_t offset = 0;  // bytes of the text up to the point where reading stopped

  friend bool operator==(const TextError&, const TextError&) = default;
};

template <class T>
using TextResult = std::expected<T, TextError>;

// A JSON number as read, in the three kinds that records tell apart.
struct Number {
  enum class Kind : std::uint8_t {
    kUnsigned,  // 0 .. 2^64-1 written without fraction and exponent
    kSigned,    // -2^63 .. -1 written likewise
    kFloat,     // every other number, -0 included
  };
  Kind kind = Kind::kUnsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
};

// "integer `5`", "integer `-5`" or "floating point `2.0`".
std::string describe(const Number& number);
// "string " and the text between double quotes, with quotes, backslashes and control
// characters escaped.
std::string describe_string(std::string_view text);

class TextReader {
 public:
  static constexpr int kMaxDepth = 127;

  explicit TextReader(std::string_view text) noexcept : text_(text) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The error's text with " at line {} column {}" for its offset in this reader's text.
  std::string format(const TextError& error) const;

  // --- Tokens -----------------------------------------------------------------------------

  // Passes over whitespace and returns the next byte without consuming it, or -1 at the end.
  int peek_token() noexcept {
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }
  // Consumes the byte that `peek_token` returned.
  void skip_byte() noexcept { ++pos_; }
  std::size_t offset() const noexcept { return pos_; }

  // An error positioned after the bytes consumed so far.
  TextError error(std::string_view message) const;
  // An error positioned after the next byte (the one that `peek_token` returned).
  TextError peek_error(std::string_view message) const;

  // Only whitespace may follow the value read: else "trailing characters".
  TextResult<void> finish();

  // --- Field rules (each starts where a value must begin) -----------------------------------

  TextResult<std::string> read_text();
  TextResult<std::optional<std::string>> read_optional_text();  // null gives none
  TextResult<std::uint64_t> read_unsigned();
  TextResult<std::optional<std::uint64_t>> read_optional_unsigned();  // null gives none
  // Reads the value for its syntax only.
  TextResult<void> skip_value();
  // The error for a value of the wrong type for `expected` at the reading point: consumes the
  // value if it is a scalar, then reports "invalid type: {description}, expected {expected}".
  TextError invalid_type(std::string_view expected);

  // --- Objects and arrays -------------------------------------------------------------------
  //
  // After `peek_token` returned '{' or '[': `open` checks the nesting limit and consumes it.
  // In an object, `next_key` gives each key (none when the closing brace is next) and `colon`
  // passes the colon before its value; `end_object` consumes the closing brace. In an array,
  // `next_element` says whether another element follows and `end_array` ends the array, failing
  // with "trailing comma" or "trailing characters" when elements remain.

  TextResult<void> open();
  // `first` starts true and is kept by the reader between calls. The key stays valid until the
  // next string is read.
  TextResult<std::optional<std::string_view>> next_key(bool& first);
  TextResult<void> colon();
  TextResult<void> end_object();
  TextResult<bool> next_element(bool& first);
  TextResult<void> end_array();

  // A record's own error (missing, duplicate field, invalid length) raised inside an object or
  // array: positioned after the closing brace or bracket when that is next, as the reading of
  // the object or array would end there.
  TextError object_error(std::string_view message);
  TextError array_error(std::string_view message);

  // --- Scalars, for readers that build values ----------------------------------------------

  // After the opening quote was consumed: the unescaped, validated text up to the closing quote.
  // The view stays valid until the next string is read.
  TextResult<std::string_view> read_string_body();
  // After the sign (if any) was consumed; the first digit is next.
  TextResult<Number> read_number(bool positive);
  // After the first letter of true, false or null was consumed: the remaining letters.
  TextResult<void> read_ident(std::string_view rest);

 private:
  TextResult<void> skip_string_body();
  TextResult<void> read_escape();
  TextResult<void> skip_escape();
  TextResult<std::uint16_t> read_hex_escape();
  TextResult<void> skip_integer();
  TextResult<Number> parse_float(std::size_t start, bool positive, bool zero_digits,
                                 std::int64_t magnitude);
  void skip_to_escape() noexcept;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace orvanta::json
