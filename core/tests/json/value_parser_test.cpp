// The value road: number kinds, duplicate keys, syntax texts without position, nesting, strings.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "orvanta/json.h"

namespace orvanta::json {
namespace {

TEST(ParseValueTest, NumbersKeepTheirThreeKinds) {
  struct Case {
    std::string text;
    Value::value_t kind;
    std::string described;
  };
  // Whole numbers are unsigned up to 18446744073709551615 and signed from -1 down to
  // -9223372036854775808; one step beyond either end they become floats. So does -0, because an
  // integer would lose its sign. Too small a magnitude rounds to zero and keeps the sign, and a
  // zero stays zero under a huge exponent instead of being out of range.
  const std::vector<Case> cases = {
      {"0", Value::value_t::number_unsigned, "integer `0`"},
      {"18446744073709551615", Value::value_t::number_unsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", Value::value_t::number_float,
       "floating point `18446744073709552000.0`"},
      {"-1", Value::value_t::number_integer, "integer `-1`"},
      {"-9223372036854775808", Value::value_t::number_integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Value::value_t::number_float,
       "floating point `-9223372036854776000.0`"},
      {"-0", Value::value_t::number_float, "floating point `-0.0`"},
      {"-0.0", Value::value_t::number_float, "floating point `-0.0`"},
      {"2.0", Value::value_t::number_float, "floating point `2.0`"},
      {"1e3", Value::value_t::number_float, "floating point `1000.0`"},
      {"1E+2", Value::value_t::number_float, "floating point `100.0`"},
      {"0.1", Value::value_t::number_float, "floating point `0.1`"},
      {"12.5e-1", Value::value_t::number_float, "floating point `1.25`"},
      {"1e-400", Value::value_t::number_float, "floating point `0.0`"},
      {"-1e-400", Value::value_t::number_float, "floating point `-0.0`"},
      {"0e99999999999", Value::value_t::number_float, "floating point `0.0`"},
      {"1e-99999999999", Value::value_t::number_float, "floating point `0.0`"},
      {"4.9406564584124654e-324", Value::value_t::number_float,
       "floating point `0." + std::string(323, '0') + "5`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_value(c.text);
    ASSERT_TRUE(value.has_value()) << value.error();
    // The stored kind and the description are checked separately, since the description alone
    // would not prove which number type the value holds.
    EXPECT_EQ(value->type(), c.kind);
    EXPECT_EQ(describe(*value), c.described);
  }
}

TEST(ParseValueTest, FloatsAreCorrectlyRounded) {
  // Halfway and near-halfway cases that a naive multiply-by-powers-of-ten gets wrong.
  const std::vector<std::pair<std::string, double>> cases = {
      {"9007199254740993", 9007199254740993.0},  // fits u64: exact integer, not a float
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"8.41e21", 8.41e21},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto value = parse_value(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    // Compared exactly and not within a tolerance, so a result that is off by the last bit fails.
    EXPECT_EQ(value->get<double>(), expected);
  }
}

TEST(ParseValueTest, SyntaxErrorsCarryNoPosition) {
  // A word or number cut short by the end of the text reports the end, while a wrong byte in the
  // same place gets its own text: "nul" against "nulx", "1." against "1.e5". In "1x" the number is
  // already complete, so the x counts as trailing characters. Exponents too large are refused,
  // unlike the too small ones that round to zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value"},
      {" \n\t\r", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"[1,2", "EOF while parsing a list"},
      {R"({"a":1)", "EOF while parsing an object"},
      {R"("abc)", "EOF while parsing a string"},
      {R"({"a" 1})", "expected `:`"},
      {"[1 2]", "expected `,` or `]`"},
      {R"({"a":1 "b":2})", "expected `,` or `}`"},
      {"nul", "EOF while parsing a value"},
      {"nulx", "expected ident"},
      {"tru", "EOF while parsing a value"},
      {"fals!", "expected ident"},
      {"?", "expected value"},
      {R"("\x")", "invalid escape"},
      {R"("\u00g0")", "invalid escape"},
      {"01", "invalid number"},
      {"-", "EOF while parsing a value"},
      {"-a", "invalid number"},
      {"1.", "EOF while parsing a value"},
      {"1.e5", "invalid number"},
      {"1e", "EOF while parsing a value"},
      {"1e-x", "invalid number"},
      {".5", "expected value"},
      {"+1", "expected value"},
      {"1e309", "number out of range"},
      {"-1e309", "number out of range"},
      {"1e99999999999", "number out of range"},
      {"\"\xFF\"", "invalid unicode code point"},
      {"{\"\xFF\":1}", "invalid unicode code point"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{1:1}", "key must be a string"},
      {R"("\uDC00")", "lone leading surrogate in hex escape"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape"},
      {R"("\uD800")", "unexpected end of hex escape"},
      {R"("\uD800\t")", "unexpected end of hex escape"},
      {"[1,]", "trailing comma"},
      {R"({"a":1,})", "trailing comma"},
      {"1 2", "trailing characters"},
      {"{} []", "trailing characters"},
      {"1x", "trailing characters"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto value = parse_value(text);
    ASSERT_FALSE(value.has_value());
    // The error is a plain string, so the whole text can be compared and any added position would
    // fail the test.
    EXPECT_EQ(value.error(), error);
  }
}

TEST(ParseValueTest, TheLastOfDuplicateKeysStays) {
  const auto value = parse_value(R"({"state":"waiting","b":[],"state":"connected"})");
  ASSERT_TRUE(value.has_value()) << value.error();
  // Two members remain out of three, as the second state replaces the first. A record with a
  // defined key given twice is refused instead, so the two ways of reading must not be swapped
  // without thought.
  EXPECT_EQ(value->size(), 2u);
  EXPECT_EQ(value->at("state"), "connected");
}

TEST(ParseValueTest, ObjectsKeepTheirKeysInByteOrder) {
  const auto value = parse_value(R"({"b":1,"a":2,"B":3,"\u00e9":4})");
  ASSERT_TRUE(value.has_value()) << value.error();
  std::vector<std::string> keys;
  for (const auto& [key, member] : value->items()) keys.push_back(key);
  // Keys compare by their bytes and not by alphabet or input order: B is 0x42, a is 0x61, b is
  // 0x62, and the accented letter starts with 0xC3. The escaped key is stored as UTF-8 before it
  // is compared.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
}

TEST(ParseValueTest, StringsAreUnescapedToUtf8) {
  const auto value = parse_value(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "héllo"])");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ((*value)[0], "\"\\/\b\f\n\r\t");
  // Hex digits are taken in either case. The first two escapes give two and three bytes, and the
  // surrogate pair gives a single character of four bytes.
  EXPECT_EQ((*value)[1], "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ((*value)[2], "h\xC3\xA9llo");
}

TEST(ParseValueTest, NestingStopsAtLevel128) {
  // The innermost array is empty, so the number of brackets equals the number of levels.
  const auto arrays = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  // The outermost array counts as level 1: 127 levels pass and the bracket that opens the 128th is
  // refused.
  EXPECT_TRUE(parse_value(arrays(127)).has_value());
  const auto too_deep = parse_value(arrays(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");

  std::string objects;
  // Each round opens one object as the value of the previous one. The 1 put in the middle is a
  // scalar and adds no level, so this text stands exactly at the limit.
  for (int i = 0; i < 127; ++i) objects += R"({"a":)";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse_value(objects).has_value());
  // Wrapping the accepted text once more makes 128 levels, which shows that objects and arrays
  // stop at the same depth.
  const auto deeper = parse_value(R"({"a":)" + objects + "}");
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace orvanta::json
