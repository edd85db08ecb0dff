#include "identity/utf16.h"

#include "orvanta/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvanta::utf16 {
namespace {

std::vector<std::uint8_t> le(std::initializer_list<char16_t> units) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(Utf16Test, RoundTripsEveryPlane) {
  const std::string text = "a\x7f\xc3\xa9\xe2\x82\xac\xef\xbf\xbf\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf";
  const auto encoded = encode_le(text);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, le({u'a', 0x7F, 0xE9, 0x20AC, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(decode_le(*encoded), text);
}

TEST(Utf16Test, DecodeRefusesOddLengthAndUnpairedSurrogates) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0x41},              // one byte
      {0x41, 0x00, 0x42},  // odd length
      le({0xD800}),        // lone high surrogate at the end
      le({0xD800, u'a'}),  // high surrogate followed by a normal unit
      le({0xDC00, u'a'}),  // lone low surrogate
      le({u'a', 0xDFFF}),
      le({0xD83D, 0xD83D, 0xDE00}),
  };
  for (const auto& bytes : bad) EXPECT_FALSE(decode_le(bytes).has_value());
  EXPECT_EQ(decode_le({}), "");
}

TEST(Utf16Test, Utf8ValidationRefusesIllFormedInput) {
  const std::vector<std::string> bad = {
      "\x80",              // continuation byte alone
      "\xc0\xaf",          // overlong slash
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xed\xa0\x80",      // encoded surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xc3",              // cut short
      "\xff",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(is_valid_utf8(text));
    EXPECT_FALSE(encode_le(text).has_value());
  }
  EXPECT_TRUE(is_valid_utf8("\xef\xbb\xbf{}"));  // a byte order mark is well-formed UTF-8
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace orvanta::utf16
