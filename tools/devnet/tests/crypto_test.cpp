/*
 * Checks the signing, hashing and text encoding helpers against published test vectors, then
 * against altered or malformed input. Expected values are kept as hex text, so the signature and
 * hash tests also lean on the hex helpers, which have a test of their own at the end.
 */
#include "devnet/crypto.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace devnet {
namespace {

using devnet_test::unhex;

// All fields but `name` are hex, the message included: "72" stands for one byte, not two
// characters.
struct Rfc8032Case {
  const char* name;
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, TEST 1 to 3.
const std::vector<Rfc8032Case> kRfc8032 = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Goes from seed to key pair to signature. Ed25519 signing is deterministic, so the signature can
// be compared exactly instead of merely verified.
TEST(Ed25519, MatchesRfc8032Vectors) {
  for (const auto& c : kRfc8032) {
    SCOPED_TRACE(c.name);
    const auto seed = from_hex_array<32>(c.secret);
    ASSERT_TRUE(seed);
    auto key = Ed25519KeyPair::from_seed(*seed);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(to_hex(key->public_key()), c.public_key);
    const std::string message = unhex(c.message);
    auto sig = key->sign(message);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(to_hex(*sig), c.signature);
    EXPECT_TRUE(ed25519_verify(key->public_key(), message, *sig));
  }
}

TEST(Ed25519, VerifyRefusesAlteredSignatureMessageAndKey) {
  const auto& c = kRfc8032[2];
  const auto pub = *from_hex_array<32>(c.public_key);
  const auto sig = *from_hex_array<64>(c.signature);
  const std::string message = unhex(c.message);
  // Shows that the untouched triple verifies; otherwise the refusals below would prove nothing.
  // Each of them then changes one part and keeps the other two.
  ASSERT_TRUE(ed25519_verify(pub, message, sig));

  auto bad_sig = sig;
  // Flips a single bit, turning the last byte from 0x0a into 0x0b.
  bad_sig[63] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(pub, message, bad_sig));
  EXPECT_FALSE(ed25519_verify(pub, message + "x", sig));
  const auto other = *from_hex_array<32>(kRfc8032[0].public_key);
  EXPECT_FALSE(ed25519_verify(other, message, sig));
}

TEST(Sha256, MatchesFipsVectors) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 parts;
  // Feeding the text in three pieces, one of them a single byte, must give the same digest as
  // hashing it whole.
  parts.update("a").update_byte('b').update("c");
  EXPECT_EQ(to_hex(parts.finish()), to_hex(sha256("abc")));
  // finish() starts afresh.
  EXPECT_EQ(to_hex(parts.finish()), to_hex(sha256("")));
}

TEST(Base64, MatchesRfc4648Vectors) {
  // Lengths 0 to 6 meet every padding case: "f" needs two equals signs, "fo" one and "foo" none.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST(Hex, DecodesEitherCaseAndRefusesMalformedText) {
  // The explicit length is needed because the first byte is zero, which would otherwise end the
  // string at once.
  EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(from_hex("00fF10"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(from_hex(""), std::string());
  // Odd lengths, a letter past f, a space, and a sign that a number parser might accept.
  for (const char* bad : {"0", "abc", "0g", "0 ", "+1"}) {
    EXPECT_FALSE(from_hex(bad)) << bad;
  }
  // The decoded size must match exactly: three bytes are refused for an array of two, not cut
  // short.
  EXPECT_FALSE(from_hex_array<2>("aabbcc"));
  EXPECT_TRUE(from_hex_array<3>("aabbcc"));
}

}  // namespace
}  // namespace devnet
