/*
 * Checks Ed25519 signing from hex seed to hex signature. The published vectors in kVectors anchor
 * the tests: a seed goes through derive_signing_keys, the resulting pair signs raw bytes, and the
 * hex output must match the expected text exactly. Other tests reuse those seeds for case
 * handling, refused input, wiping after a move, and loading a key through an identity store. The
 * texts that get signed are checked separately, as plain strings, since a signature matches only
 * when both sides build the same bytes.
 */
#include "orvanta/signing.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Takes two digits at a time, so "af82" becomes the bytes 0xAF and 0x82, and the empty message of
// the first vector stays empty. An unpaired last digit is dropped by the loop condition, and
// std::stoi throws when a pair does not start with a hex digit, so pass well-formed hex only.
std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The four fields are lowercase hex. The tests compare them as text, so an upper case digit in a
// new vector would fail against the lowercase output.
struct Rfc8032Vector {
  std::string seed;
  std::string public_key;
  std::string message_hex;
  std::string signature;
};

// RFC 8032 section 7.1, TEST 1 to TEST 3.
const std::vector<Rfc8032Vector> kVectors = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(SigningTest, MatchesRfc8032Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.seed);
    const auto keys = derive_signing_keys(v.seed);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->public_key_hex(), v.public_key);
    EXPECT_EQ(keys->seed_hex(), v.seed);
    // The message is decoded first because the signature covers the raw bytes: for "72" that is
    // the single byte 0x72, not two digit characters.
    EXPECT_EQ(sign_hex(*keys, bytes_of_hex(v.message_hex)), v.signature);
  }
}

TEST(SigningTest, UpperCaseSeedEqualsLowerCase) {
  for (const auto& v : kVectors) {
    const auto lower = derive_signing_keys(v.seed);
    const auto upper_keys = derive_signing_keys(upper(v.seed));
    ASSERT_TRUE(lower && upper_keys);
    // Comparing the public key and a signature shows that the case of the seed text has no effect
    // on the key derived from it.
    EXPECT_EQ(upper_keys->public_key(), lower->public_key());
    EXPECT_EQ(sign_hex(*upper_keys, "orvanta1|me|d|1"), sign_hex(*lower, "orvanta1|me|d|1"));
  }
}

TEST(SigningTest, RefusesSeedsThatAreNotExactly32HexBytes) {
  const std::string good = kVectors[0].seed;
  // Each entry is the good 64-digit seed with one change. The prefix and sign cases keep the
  // length at 64, so a length check alone would not refuse them.
  const std::vector<std::string> bad = {
      good.substr(0, 63),        // odd length
      good.substr(0, 62),        // 31 bytes
      good + "00",               // 33 bytes
      "g" + good.substr(1),      // a letter beyond f
      " " + good.substr(1),      // a blank
      good.substr(0, 63) + " ",  // trailing blank
      "",                        // empty
      "0x" + good.substr(2),     // prefix
      "+" + good.substr(1),
  };
  for (const auto& seed : bad) {
    EXPECT_FALSE(derive_signing_keys(seed).has_value()) << '"' << seed << '"';
  }
}

TEST(SigningTest, SignatureIsDeterministicLowercaseHex) {
  const auto keys = derive_signing_keys(kVectors[1].seed);
  ASSERT_TRUE(keys);
  const std::string a = sign_hex(*keys, "orvanta1|check|dev|cold:zor|1200|abc|5");
  const std::string b = sign_hex(*keys, "orvanta1|check|dev|cold:zor|1200|abc|5");
  EXPECT_EQ(a, b);
  // A signature is 64 bytes, hence 128 hex digits.
  EXPECT_EQ(a.size(), 128u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // Only the last field differs, 5 against 6, and that must be enough to change the signature.
  EXPECT_NE(a, sign_hex(*keys, "orvanta1|check|dev|cold:zor|1200|abc|6"));
}

TEST(SigningTest, GeneratedPairRederivesFromItsSeed) {
  const auto generated = SigningKeyPair::generate();
  ASSERT_TRUE(generated);
  const auto again = derive_signing_keys(generated->seed_hex());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), generated->public_key());
  const auto other = SigningKeyPair::generate();
  ASSERT_TRUE(other);
  // Two fresh seeds of 32 random bytes coincide with negligible probability, so equality here
  // would mean that generation repeats itself.
  EXPECT_NE(other->seed_hex(), generated->seed_hex());
}

TEST(SigningTest, MovedFromPairIsWiped) {
  auto keys = derive_signing_keys(kVectors[0].seed);
  ASSERT_TRUE(keys);
  SigningKeyPair moved = std::move(*keys);
  EXPECT_EQ(moved.seed_hex(), kVectors[0].seed);
  // Moving out of *keys leaves the optional engaged, so the old pair can still be read. Its 32
  // seed bytes must now be zero, which prints as 64 zeros.
  EXPECT_EQ(keys->seed_hex(), std::string(64, '0'));  // NOLINT(bugprone-use-after-move)
}

TEST(SigningTest, SignedTextsFollowTheirFormats) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Fields are joined with a bar and inserted unescaped: an empty field leaves two bars side by
  // side, and a bar, blank or accented letter inside a device id passes through as it is. The
  // alarm case holds the largest unsigned 64-bit number, which a signed conversion would print as
  // -1.
  const std::vector<Case> cases = {
      {pair_signed_text("ab01", 7), "orvanta1|pair|ab01|7"},
      {me_signed_text("dev-1", 1700000000123), "orvanta1|me|dev-1|1700000000123"},
      {me_signed_text("", 42), "orvanta1|me||42"},
      {check_signed_text("dev-1", "cold:zor", 1200, "h", 99),
       "orvanta1|check|dev-1|cold:zor|1200|h|99"},
      {check_signed_text("d", "l", 0, "", 0), "orvanta1|check|d|l|0||0"},
      {answer_signed_text("dev-1", "ch/1", "ff00", 5), "orvanta1|answer|dev-1|ch/1|ff00|5"},
      {alarm_signed_text("dev-1", "cold:zoc", 18446744073709551615u, "fork", 3),
       "orvanta1|alarm|dev-1|cold:zoc|18446744073709551615|fork|3"},
      {logout_signed_text("dév |x", 8), "orvanta1|logout|dév |x|8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Hands out the same identity on each load. Saving and removing report success but leave the held
// value alone, so a test sees just what it passed to the constructor.
class FixedStore final : public IdentityStore {
 public:
  explicit FixedStore(std::optional<Identity> identity) : identity_(std::move(identity)) {}
  std::optional<Identity> load() const override { return identity_; }
  std::expected<void, IoError> save(const Identity&) const override { return {}; }
  std::expected<void, IoError> remove() const override { return {}; }

 private:
  std::optional<Identity> identity_;
};

TEST(SigningTest, LoadSigningIdentityDerivesTheStoredKey) {
  const Identity identity{.device_id = "dev-1",
                          .node_token = "tok",
                          .secret_key = upper(kVectors[2].seed),
                          .username = "anna"};
  const auto signer = load_signing_identity(FixedStore(identity));
  ASSERT_TRUE(signer);
  // The stored secret is upper case and must come back that way: the identity is kept as loaded,
  // while the keys derived from it match the lowercase vector.
  EXPECT_EQ(signer->identity(), identity);
  EXPECT_EQ(signer->keys().public_key_hex(), kVectors[2].public_key);
  EXPECT_EQ(signer->sign_hex(bytes_of_hex("af82")), kVectors[2].signature);
}

TEST(SigningTest, LoadSigningIdentityGivesNoneWithoutUsableKey) {
  EXPECT_FALSE(load_signing_identity(FixedStore(std::nullopt)));
  // Three digits cannot form a 32-byte seed, so an identity that is present but holds a bad key
  // gives the same empty result as an empty store.
  const Identity bad_key{.device_id = "d", .node_token = "t", .secret_key = "abc", .username = {}};
  EXPECT_FALSE(load_signing_identity(FixedStore(bad_key)));
}

}  // namespace
}  // namespace orvanta
