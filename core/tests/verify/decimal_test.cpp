/*
 * Checks parse_decimal against a table of texts, each with its value or nullopt when the text is
 * refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvanta/verify.h"

namespace orvanta {
namespace {

struct DecimalCase {
  std::string text;
  std::optional<std::uint64_t> expected;
};

TEST(ParseDecimal, AcceptsOnlyPlainUnsignedDecimals) {
  // The limit is 2^64 - 1, and leading zeros do not count towards it. 18446744073709551616
  // overflows when its last digit is added, while 18446744073709551620 overflows already at the
  // multiplication by ten. The two-character text with a NUL shows that the whole length is read,
  // not just the part up to the zero byte.
  const std::vector<DecimalCase> cases = {
      {"0", 0},
      {"5", 5},
      {"+5", 5},
      {"007", 7},
      {"+0", 0},
      {"000", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"+018446744073709551615", 18446744073709551615u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-0", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"184467440737095516150", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
      {"\xd9\xa5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace orvanta
