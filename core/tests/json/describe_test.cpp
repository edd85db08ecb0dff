// How values are named in reader errors, and the float text inside those names.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "orvanta/json.h"
#include "orvanta/json_text.h"

namespace orvanta::json {
namespace {

TEST(FormatFloatTest, ShortestDecimalWithoutExponent) {
  // At least one digit follows the point, and exponents are written out as zeros: 5e-324 needs 323
  // zeros before its 5. For 2^64 the shortest digits that read back are 18446744073709552, and
  // zeros fill the remaining places, so the text differs from the exact value.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000.0"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.2345e-5, "0.000012345"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_float(value), text);
  }
}

TEST(DescribeTest, NamesEveryKindOfValue) {
  // A float keeps its point even when it is whole, which tells 2.0 from the integer 2. Arrays and
  // objects are named by kind alone, without their contents.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(nullptr), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(std::uint64_t{5}), "integer `5`"},
      {Value(std::int64_t{-5}), "integer `-5`"},
      {Value(2.0), "floating point `2.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value("x"), "string \"x\""},
      {Value::array({1, 2}), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(describe(value), text);
  }
}

TEST(DescribeTest, StringsEscapeQuotesBackslashesAndControls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "string \"\""},
      {"12", "string \"12\""},
      {"a\"b", "string \"a\\\"b\""},
      {"a\\b", "string \"a\\\\b\""},
      {"\t\r\n", "string \"\\t\\r\\n\""},
      {std::string("\0", 1), "string \"\\0\""},
      {"\x01\x1f\x7f", "string \"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85", "string \"\\u{85}\""},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", "string \"h\xC3\xA9llo \xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, described] : cases) {
    SCOPED_TRACE(described);
    EXPECT_EQ(describe_string(text), described);
    // Both entry points must agree, so that an error reads the same whichever one built it.
    EXPECT_EQ(describe(Value(text)), described);
  }
}

TEST(DescribeTest, NumbersAsRead) {
  // The kind is left at its default, so this case also pins that default to unsigned.
  Number unsigned_number;
  unsigned_number.unsigned_value = 18446744073709551615ULL;
  EXPECT_EQ(describe(unsigned_number), "integer `18446744073709551615`");
  Number signed_number;
  signed_number.kind = Number::Kind::kSigned;
  // Written as a subtraction because 9223372036854775808 does not fit a long long, and the minus
  // sign is applied only after the literal is read.
  signed_number.signed_value = -9223372036854775807LL - 1;
  EXPECT_EQ(describe(signed_number), "integer `-9223372036854775808`");
  Number float_number;
  float_number.kind = Number::Kind::kFloat;
  float_number.float_value = 2.0;
  EXPECT_EQ(describe(float_number), "floating point `2.0`");
}

}  // namespace
}  // namespace orvanta::json
