// The register's statistics answer, read straight from its bytes.
#include <string>

#include <gtest/gtest.h>

#include "orvanta/records.h"

namespace orvanta {
namespace {

TEST(RawStatsTest, ReadsThePresentFields) {
  // In the raw literal \n is a JSON escape of two characters, which the reader turns into a line
  // feed. The separate "\n" is a real line feed after the object and must be accepted as white
  // space.
  const auto stats = RawStats::from_json(
      R"({"hoehe":12,"kopf":"abc","operatorPublicKey":"-----BEGIN PUBLIC KEY-----\nMCowBQ==\n-----END PUBLIC KEY-----\n","ledger":"cold:zor"})"
      "\n");
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(stats->hoehe, 12u);
  EXPECT_EQ(stats->kopf, "abc");
  EXPECT_EQ(stats->operator_public_key,
            "-----BEGIN PUBLIC KEY-----\nMCowBQ==\n-----END PUBLIC KEY-----\n");
}

TEST(RawStatsTest, AbsentAndNullFieldsReadAsAbsent) {
  // The array form needs all three places even when nothing is present; two elements would be a
  // length error.
  for (const std::string text : {"{}", R"({"hoehe":null,"kopf":null})", "[null,null,null]"}) {
    SCOPED_TRACE(text);
    const auto stats = RawStats::from_json(text);
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(*stats, RawStats{});
  }
}

TEST(RawStatsTest, HoeheTakesOnlyWholeNumbersOf64Bits) {
  const auto largest = RawStats::from_json(R"({"hoehe":18446744073709551615})");
  ASSERT_TRUE(largest.has_value()) << largest.error();
  // 2^64 - 1 must come back exact, so the number cannot pass through a double on its way.
  EXPECT_EQ(largest->hoehe, 18446744073709551615ULL);

  // A number must be written as a non-negative integer: 2.0 and -0 count as floating point, and so
  // does 2^64, one past the largest value. The column marks the last byte read: {"hoehe": takes 9
  // bytes, so -5 ends at column 11. A repeated known field is an error at its second name, 11 + 7
  // = 18.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"hoehe":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 13"},
      {R"({"hoehe":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 11"},
      {R"({"hoehe":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
      {R"({"hoehe":2.0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 12"},
      {R"({"hoehe":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 29"},
      {R"({"hoehe":true})", "invalid type: boolean `true`, expected u64 at line 1 column 13"},
      {R"({"hoehe":1,"hoehe":2})", "duplicate field `hoehe` at line 1 column 18"},
      {R"({"kopf":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"([1,"k"])",
       "invalid length 2, expected struct RawStats with 3 elements at line 1 column 7"},
      {"true", "invalid type: boolean `true`, expected struct RawStats at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto stats = RawStats::from_json(text);
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error(), error);
  }
}

}  // namespace
}  // namespace orvanta
