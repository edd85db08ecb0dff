/*
 * Tests the hashing steps beneath block verification: SHA-256 over a list of parts, the length
 * prefix put before each field, and the header digest that combines them. Expected bytes are
 * written out by hand, so a change in byte order, field order or prefix width shows up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvanta/verify.h"
#include "verify/header_digest.h"
#include "verify/test_crypto.h"

namespace orvanta {
namespace {

// Copies the digest's bytes into a string, the form that test::sha256 returns.
std::string raw(const Digest& d) { return std::string(digest_bytes(d)); }

TEST(Sha256Parts, KnownDigests) {
  // FIPS 180-4 examples.
  EXPECT_EQ(hex_encode(sha256_parts({""})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256_parts({"abc"})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Parts, HashesTheConcatenationInOrder) {
  EXPECT_EQ(sha256_parts({"a", "bc"}), sha256_parts({"abc"}));
  EXPECT_EQ(sha256_parts({"", "abc", ""}), sha256_parts({"abc"}));
  EXPECT_NE(sha256_parts({"bc", "a"}), sha256_parts({"abc"}));
  // The explicit size keeps the leading zero byte in the string.
  const std::string with_nul("\x00\x01", 2);
  EXPECT_EQ(raw(sha256_parts({with_nul})), test::sha256(with_nul));
  const std::vector<std::string_view> parts = {"x", "y", "z"};
  EXPECT_EQ(sha256_parts(parts), sha256_parts({"xyz"}));
}

TEST(AppendLengthPrefixed, WritesBigEndianByteLength) {
  // The "#" shows that the function appends and leaves what is already there.
  std::string out = "#";
  ASSERT_TRUE(append_length_prefixed(out, "1"));
  ASSERT_TRUE(append_length_prefixed(out, ""));
  ASSERT_TRUE(append_length_prefixed(out, "\xc3\xa9"));  // é: two bytes, one character
  // 258 is 0x0102, so its prefix ends in 01 02. A length with two different bytes is needed to
  // tell big-endian from little-endian.
  ASSERT_TRUE(append_length_prefixed(out, std::string(258, 'z')));
  // The literal is split after \x01 because the escape would otherwise take in the following 1 as
  // a hex digit. Sizes are passed since the prefixes contain zero bytes.
  const std::string expected = std::string("#") +
                               std::string(
                                   "\0\0\0\x01"
                                   "1",
                                   5) +
                               std::string("\0\0\0\0", 4) + std::string("\0\0\0\x02\xc3\xa9", 6) +
                               std::string("\0\0\x01\x02", 4) + std::string(258, 'z');
  EXPECT_EQ(out, expected);
}

TEST(HeaderDigest, IsSha256OfTheLengthPrefixedFieldsInOrder) {
  // The empty height still contributes four zero bytes, and it gets a digest although it is no
  // readable number: this step treats all fields as plain bytes.
  const Header header{.v = "1",
                      .ledger = "\xc3\xa9",
                      .height = "",
                      .prev = "p",
                      .merkle_root = "m",
                      .tx_count = "0",
                      .ts = "t"};
  const std::string preimage = std::string(
                                   "\0\0\0\x01"
                                   "1",
                                   5) +
                               std::string("\0\0\0\x02\xc3\xa9", 6) + std::string("\0\0\0\0", 4) +
                               std::string("\0\0\0\x01p", 5) + std::string("\0\0\0\x01m", 5) +
                               std::string(
                                   "\0\0\0\x01"
                                   "0",
                                   5) +
                               std::string("\0\0\0\x01t", 5);
  const auto digest = header_digest(header);
  ASSERT_TRUE(digest);
  EXPECT_EQ(raw(*digest), test::sha256(preimage));
}

TEST(HeaderDigest, FieldBordersCount) {
  Header a = test::sample_header();
  Header b = a;
  a.v = "12";
  a.ledger = "3";
  b.v = "1";
  b.ledger = "23";
  // This would also fail if both digests were absent, since two empty optionals are equal.
  EXPECT_NE(header_digest(a), header_digest(b));
}

}  // namespace
}  // namespace orvanta
