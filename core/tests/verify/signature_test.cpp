#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/verify.h"
#include "verify/signature.h"
#include "verify/test_crypto.h"

namespace orvanta {
namespace {

using Sig = std::array<std::uint8_t, 64>;

struct Rfc8032Vector {
  std::string name;
  std::string secret;
  std::string public_key;
  std::string message;
  std::string signature;
};

// RFC 8032, section 7.1.
const std::vector<Rfc8032Vector>& rfc_vectors() {
  static const std::vector<Rfc8032Vector> vectors = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
       "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  return vectors;
}

OperatorKey key_of(std::string_view hex) {
  const auto key = OperatorKey::decode(test::bytes_of<32>(test::from_hex(hex)));
  EXPECT_TRUE(key) << hex;
  return *key;
}

Sig sig_of(std::string_view raw) { return test::bytes_of<64>(raw); }

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(SignatureTest, Rfc8032VectorsVerify) {
  for (const auto& v : rfc_vectors()) {
    const OperatorKey key = key_of(v.public_key);
    const std::string message = test::from_hex(v.message);
    const Sig sig = sig_of(test::from_hex(v.signature));
    EXPECT_TRUE(ed25519_verify_strict(sig, message, key)) << v.name;

    // Any changed message bit or signature bit breaks it.
    std::string other = message + "x";
    EXPECT_FALSE(ed25519_verify_strict(sig, other, key)) << v.name;
    Sig flipped = sig;
    flipped[5] ^= 0x01;
    EXPECT_FALSE(ed25519_verify_strict(flipped, message, key)) << v.name;
    flipped = sig;
    flipped[40] ^= 0x01;
    EXPECT_FALSE(ed25519_verify_strict(flipped, message, key)) << v.name;
  }
}

TEST_F(SignatureTest, VectorKeysComeFromTheirSecrets) {
  // Guards the vectors themselves against a copying mistake.
  for (const auto& v : rfc_vectors()) {
    unsigned char pk[32];
    unsigned char sk[64];
    const std::string seed = test::from_hex(v.secret);
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
    EXPECT_EQ(test::to_hex(std::string(reinterpret_cast<char*>(pk), 32)), v.public_key) << v.name;
  }
}

// S + L: the same point equation holds, but S is not canonical.
TEST_F(SignatureTest, RefusesSPlusTheGroupOrder) {
  const auto& v = rfc_vectors()[0];
  Sig sig = sig_of(test::from_hex(v.signature));
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  const std::string order =
      test::from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + static_cast<unsigned char>(order[i]) + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify_strict(sig, test::from_hex(v.message), key_of(v.public_key)));
}

TEST_F(SignatureTest, RefusesAHighBitInS) {
  const auto& v = rfc_vectors()[1];
  Sig sig = sig_of(test::from_hex(v.signature));
  sig[63] |= 0x80;
  EXPECT_FALSE(ed25519_verify_strict(sig, test::from_hex(v.message), key_of(v.public_key)));
}

// Forged signatures below satisfy the cofactorless equation [S]B = R + [k]A, so that only the
// small-order rule for R or for the key can refuse them. Each test asserts that precondition.
using Bytes32 = std::array<std::uint8_t, 32>;

Bytes32 bytes32(std::string_view raw) { return test::bytes_of<32>(raw); }

// The residue of a reduced little-endian scalar modulo 8 (the order of every small-order point
// divides 8).
unsigned mod8(const Bytes32& scalar) { return scalar[0] & 7u; }

// The first message "message 0", "message 1", ... whose challenge with R and A is congruent to
// `residue` modulo 8; none if a thousand tries find none (one in eight does on average).
std::optional<std::string> message_with_challenge(const Bytes32& r, const Bytes32& a,
                                                  unsigned residue) {
  for (int i = 0; i < 1000; ++i) {
    std::string message = "message " + std::to_string(i);
    if (mod8(test::challenge(r, a, message)) == residue) return message;
  }
  return std::nullopt;
}

Sig signature(const Bytes32& r, const Bytes32& s) {
  Sig sig;
  std::copy(r.begin(), r.end(), sig.begin());
  std::copy(s.begin(), s.end(), sig.begin() + 32);
  return sig;
}

// With R = [r]B and S = r, [S]B - [k]A = R holds exactly when [k]A is the neutral element, i.e.
// when k is a multiple of the order of A; k = 0 modulo 8 covers every small order.
TEST_F(SignatureTest, RefusesKeysOfSmallOrder) {
  const std::vector<std::string> small_order_keys = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // order 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
  };
  Bytes32 s{};
  s[0] = 7;
  Bytes32 r;
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r.data(), s.data()), 0);
  for (const auto& hex : small_order_keys) {
    const Bytes32 a = bytes32(test::from_hex(hex));
    const auto message = message_with_challenge(r, a, 0);
    ASSERT_TRUE(message) << hex;
    ASSERT_EQ(mod8(test::challenge(r, a, *message)), 0u) << hex;
    EXPECT_FALSE(ed25519_verify_strict(signature(r, s), *message, key_of(hex))) << hex;
  }
}

// R of small order with a key A = A0 - R, where A0 = [a]B is an ordinary key. For k = 1 modulo 8
// and S = k·a: [S]B - [k]A = [k]A0 - [k]A0 + [k]R = R. For the neutral R the key is A0 itself.
TEST_F(SignatureTest, RefusesRofSmallOrder) {
  const test::TestSigner signer(9);
  const Bytes32 a0 = signer.public_key;
  const Bytes32 secret = test::secret_scalar(signer);
  Bytes32 derived;
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(derived.data(), secret.data()), 0);
  ASSERT_EQ(derived, a0);

  for (const std::string r_hex :
       {"0100000000000000000000000000000000000000000000000000000000000000",     // order 1
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",     // order 2
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"}) {  // order 8
    const Bytes32 r = bytes32(test::from_hex(r_hex));
    Bytes32 a;
    ASSERT_EQ(crypto_core_ed25519_sub(a.data(), a0.data(), r.data()), 0) << r_hex;
    const auto decoded = OperatorKey::decode(a);
    ASSERT_TRUE(decoded) << r_hex;
    const OperatorKey& key = *decoded;

    // The key itself is accepted: an ordinary signature R' = [r']B, S' = r' + k'·a verifies when
    // [k'](-R) vanishes, i.e. for k' = 0 modulo 8.
    Bytes32 r_scalar{};
    r_scalar[0] = 5;
    Bytes32 r_point;
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r_point.data(), r_scalar.data()), 0);
    const auto good_message = message_with_challenge(r_point, a, 0);
    ASSERT_TRUE(good_message) << r_hex;
    Bytes32 good_s;
    crypto_core_ed25519_scalar_mul(good_s.data(), test::challenge(r_point, a, *good_message).data(),
                                   secret.data());
    crypto_core_ed25519_scalar_add(good_s.data(), good_s.data(), r_scalar.data());
    ASSERT_TRUE(ed25519_verify_strict(signature(r_point, good_s), *good_message, key)) << r_hex;

    // The forgery: k = 1 modulo 8 and [S]B = [k]A0, so the equation holds with the small-order R.
    const auto message = message_with_challenge(r, a, 1);
    ASSERT_TRUE(message) << r_hex;
    const Bytes32 k = test::challenge(r, a, *message);
    ASSERT_EQ(mod8(k), 1u) << r_hex;
    Bytes32 s;
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), secret.data());
    Bytes32 s_b;
    Bytes32 k_a0;
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s.data()), 0) << r_hex;
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(k_a0.data(), k.data(), a0.data()), 0) << r_hex;
    ASSERT_EQ(s_b, k_a0) << r_hex;

    EXPECT_FALSE(ed25519_verify_strict(signature(r, s), *message, key)) << r_hex;
  }
}

}  // namespace
}  // namespace orvanta
