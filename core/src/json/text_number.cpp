#include <charconv>
#include <limits>

#include "orvanta/json_errors.h"
#include "orvanta/json_text.h"

namespace orvanta::json {
namespace {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads the number's syntax byte by byte (the positions of its errors depend on where each
// check happens) and keeps whole numbers exact in 64 bits. Everything else becomes a double,
// correctly rounded by std::from_chars over the number's text.
TextResult<Number> TextReader::read_number(bool positive) {
  const std::size_t start = positive ? pos_ : pos_ - 1;
  const std::size_t size = text_.size();
  const auto peek = [&]() -> int {
    return pos_ < size ? static_cast<unsigned char>(text_[pos_]) : -1;
  };

  if (pos_ == size) return std::unexpected(error(kEofWhileParsingValue));
  const int lead = static_cast<unsigned char>(text_[pos_++]);
  std::uint64_t significand = 0;
  bool exact = true;        // the integer part fits in 64 bits
  bool zero_digits = true;  // every digit so far is 0
  // Decimal exponent of the first significant digit, for telling overflow from underflow.
  std::int64_t magnitude = 0;
  std::int64_t integer_digits = 0;
  if (lead == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    zero_digits = false;
    integer_digits = 1;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (exact && significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10)) {
        exact = false;
      }
      if (exact) significand = significand * 10 + digit;
      ++integer_digits;
      ++pos_;
    }
  } else {
    return std::unexpected(error(kInvalidNumber));
  }
  magnitude = integer_digits;

  bool is_float = !exact;
  if (peek() == '.') {
    ++pos_;
    std::int64_t fraction_digits = 0;
    while (is_digit(peek())) {
      if (zero_digits) {
        if (text_[pos_] != '0') {
          zero_digits = false;
          magnitude = -fraction_digits;
        }
      }
      ++fraction_digits;
      ++pos_;
    }
    if (fraction_digits == 0) {
      if (pos_ < size) return std::unexpected(peek_error(kInvalidNumber));
      return std::unexpected(peek_error(kEofWhileParsingValue));
    }
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    bool positive_exponent = true;
    if (peek() == '+') {
      ++pos_;
    } else if (peek() == '-') {
      ++pos_;
      positive_exponent = false;
    }
    if (pos_ == size) return std::unexpected(error(kEofWhileParsingValue));
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) {
      return std::unexpected(error(kInvalidNumber));
    }
    std::int64_t exponent = text_[pos_ - 1] - '0';
    constexpr std::int64_t kMaxExponent = std::numeric_limits<std::int32_t>::max();
    while (is_digit(peek())) {
      const int digit = text_[pos_++] - '0';
      if (exponent * 10 + digit > kMaxExponent) {
        // An exponent beyond 32 bits: infinite for a non-zero number and a positive
        // exponent, else zero.
        if (!zero_digits && positive_exponent) return std::unexpected(error(kNumberOutOfRange));
        while (is_digit(peek())) ++pos_;
        Number zero;
        zero.kind = Number::Kind::kFloat;
        zero.float_value = positive ? 0.0 : -0.0;
        return zero;
      }
      exponent = exponent * 10 + digit;
    }
    magnitude += positive_exponent ? exponent : -exponent;
    is_float = true;
  }

  if (is_float) return parse_float(start, positive, zero_digits, magnitude);

  Number number;
  if (positive) {
    number.kind = Number::Kind::kUnsigned;
    number.unsigned_value = significand;
  } else if (significand != 0 && significand <= std::uint64_t{1} << 63) {
    number.kind = Number::Kind::kSigned;
    number.signed_value = static_cast<std::int64_t>(~significand + 1);
  } else {
    // -0 and whole numbers below -2^63 are floating point.
    number.kind = Number::Kind::kFloat;
    number.float_value = -static_cast<double>(significand);
  }
  return number;
}

// The syntax is known to be right; std::from_chars reports a result out of range for both
// overflow and underflow, which `magnitude` (the decimal exponent of the leading digit) tells
// apart: underflow reads as zero, overflow fails.
TextResult<Number> TextReader::parse_float(std::size_t start, bool positive, bool zero_digits,
                                           std::int64_t magnitude) {
  Number number;
  number.kind = Number::Kind::kFloat;
  if (zero_digits) {
    number.float_value = positive ? 0.0 : -0.0;
    return number;
  }
  double value = 0.0;
  const char* const first = text_.data() + start;
  const char* const last = text_.data() + pos_;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return std::unexpected(error(kNumberOutOfRange));
    value = positive ? 0.0 : -0.0;
  }
  number.float_value = value;
  return number;
}

}  // namespace orvanta::json
