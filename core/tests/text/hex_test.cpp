/*
 * Checks that hex encoding and decoding are each other's inverse, and that malformed text or a
 * wrong length is refused as a whole.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "orvanta/hex.h"

namespace orvanta {
namespace {

TEST(HexEncode, WritesLowercaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex_encode(bytes), "000fa0ff5c");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
}

TEST(HexDecode, AcceptsEitherCase) {
  const std::vector<std::uint8_t> expected = {0xab, 0xcd, 0xef, 0x09};
  EXPECT_EQ(hex_decode("abcdef09"), expected);
  EXPECT_EQ(hex_decode("ABCDEF09"), expected);
  EXPECT_EQ(hex_decode("aBcDeF09"), expected);
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
}

TEST(HexDecode, RefusesOddLengthAndNonHexCharacters) {
  // Lenient number parsers take a sign, a space or an "0x" prefix; this decoder must not. The
  // escaped entry is two bytes long, so it passes the length check and has to fail on its
  // characters.
  for (const char* text : {"a", "abc", "0g", "g0", " 0", "0 ", "+1", "0x", "\xc3\xa9", "zz"}) {
    EXPECT_EQ(hex_decode(text), std::nullopt) << text;
  }
}

TEST(HexDecodeInto, NeedsExactlyTheTargetLength) {
  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(hex_decode_into("BEef", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
  // Two bytes need exactly four digits: three, six and two are refused, and "beeg" has the right
  // length but a bad digit.
  EXPECT_FALSE(hex_decode_into("bee", out));
  EXPECT_FALSE(hex_decode_into("beefbe", out));
  EXPECT_FALSE(hex_decode_into("be", out));
  EXPECT_FALSE(hex_decode_into("beeg", out));
}

TEST(Hex, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  // Covers each value from 0 to 255 once, so each possible pair of digits is written and read
  // back.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex_encode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(hex_decode(text), all);
}

}  // namespace
}  // namespace orvanta
