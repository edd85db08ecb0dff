// Compact writing: sorted keys, UTF-8 kept, nothing thrown for bytes that are not UTF-8.
#include <gtest/gtest.h>

#include "orvanta/json.h"

namespace orvanta::json {
namespace {

// Keys sort by byte value, so capitals come before small letters: "Alpha" (0x41) stands before
// "alpha" (0x61), and "zeta" is last although it was set first. The nested object is sorted too.
TEST(WriteCompactTest, SortsKeysAndLeavesNoWhitespace) {
  Value value = Value::object();
  value["zeta"] = 1;
  value["Alpha"] = Value::array({true, nullptr, "x"});
  value["alpha"] = Value::object({{"b", 2}, {"a", -3}});
  EXPECT_EQ(write_compact(value), R"({"Alpha":[true,null,"x"],"alpha":{"a":-3,"b":2},"zeta":1})");
}

TEST(WriteCompactTest, KeepsNonAsciiAsUtf8AndEscapesControls) {
  const Value value = Value::array({"h\xC3\xA9llo \xF0\x9F\x98\x80", "a\"b\\c\n\x01", "/"});
  EXPECT_EQ(write_compact(value),
            "[\"h\xC3\xA9llo \xF0\x9F\x98\x80\",\"a\\\"b\\\\c\\n\\u0001\",\"/\"]");
}

TEST(WriteCompactTest, ReplacesBytesThatAreNotUtf8) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would be
  // one oversized escape, not the byte 0xFF and then the letter b.
  const Value value =
      Value::array({"a\xFF"
                    "b"});
  EXPECT_EQ(write_compact(value),
            "[\"a\xEF\xBF\xBD"
            "b\"]");
}

TEST(WriteCompactTest, WritesNumbersOfEachKind) {
  // The first number is 2^64 - 1, which no signed 64-bit type holds, so it must stay unsigned. 2.0
  // keeps its ".0" and so still reads as a floating point number.
  const Value value =
      Value::array({std::uint64_t{18446744073709551615ULL}, std::int64_t{-5}, 2.0, 0.1});
  EXPECT_EQ(write_compact(value), "[18446744073709551615,-5,2.0,0.1]");
}

TEST(WriteCompactTest, ParsedTextWritesBackCompactly) {
  const auto value = parse_value(" { \"b\" : [ 1 , 2 ] , \"a\" : \"\\u00e9\" } ");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(write_compact(*value), "{\"a\":\"\xC3\xA9\",\"b\":[1,2]}");
}

TEST(AppendStringTest, EscapesAsJsonRequires) {
  // The case with the NUL byte gives its length, 2, because a string built from the bare literal
  // would end at the NUL and be empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
      {"\x7f/\xC3\xA9", "\"\x7f/\xC3\xA9\""},
  };
  for (const auto& [text, written] : cases) {
    // The text already in the buffer shows that append_string adds to the end and does not clear
    // it.
    std::string out = "prefix";
    append_string(out, text);
    EXPECT_EQ(out, "prefix" + written);
    // What is written reads back as the same text.
    const auto value = parse_value(written);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, text);
  }
}

}  // namespace
}  // namespace orvanta::json
