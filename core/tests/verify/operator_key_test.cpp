/*
 * Tests OperatorKey::decode, which turns 32 bytes into a point on the Ed25519 curve or refuses
 * them. libsodium serves as the independent reference: it makes valid points, and with the
 * stricter encoding rules added by oracle_decodes it also predicts which byte strings must be
 * refused. Decoded keys are further passed to expect_consistent, which checks the curve equation
 * and rebuilds the encoding from the coordinates. Points of small order decode here like any
 * others.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "orvanta/verify.h"
#include "verify/field25519.h"
#include "verify/test_crypto.h"

namespace orvanta {
namespace {

using Bytes = OperatorKey::Bytes;
namespace fe = field25519;

Bytes le_hex(std::string_view hex) { return test::bytes_of<32>(test::from_hex(hex)); }

Bytes be_hex(std::string_view hex) {
  // The curve's encodings are little-endian, while large numbers are written with the highest
  // digit first, so the bytes are reversed.
  Bytes out = le_hex(hex);
  std::reverse(out.begin(), out.end());
  return out;
}

Bytes with_sign(Bytes b) {
  // The top bit of the last byte is not part of y; it gives the lowest bit of x.
  b[31] |= 0x80;
  return b;
}

bool y_is_canonical(const Bytes& s) {
  // Decides y < p without big-number arithmetic. p is ed, then thirty times ff, then 7f, so a
  // smaller byte anywhere above the lowest already makes y smaller. If all of those match, the
  // lowest byte decides: 0xec is p - 1 and passes, 0xed is p and does not.
  if ((s[31] & 0x7f) != 0x7f) return true;
  for (int i = 1; i < 31; ++i) {
    if (s[i] != 0xff) return true;
  }
  return s[0] < 0xed;
}

// libsodium's decoder (reached through point addition) reduces a non-canonical y and accepts x = 0
// with the sign bit set; the strict rules are added here by hand.
bool oracle_decodes(const Bytes& s) {
  if (!y_is_canonical(s)) return false;
  unsigned char sum[32];
  // The sum itself is not used; the return code tells whether the bytes decoded to a point.
  if (crypto_core_ed25519_add(sum, s.data(), s.data()) != 0) return false;
  Bytes y = s;
  y[31] &= 0x7f;
  const bool sign = (s[31] & 0x80) != 0;
  const Bytes one = le_hex("01");
  const Bytes minus_one =
      be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec");
  // x is 0 exactly for y = 1 and y = -1. Since -0 equals 0, a set sign bit would give those points
  // a second encoding.
  return !(sign && (y == one || y == minus_one));
}

// -x^2 + y^2 = 1 + d x^2 y^2, and the encoding is y with the low bit of x on top.
void expect_consistent(const OperatorKey& key) {
  const fe::Fe x = fe::from_bytes(key.x());
  const fe::Fe y = fe::from_bytes(key.y());
  const fe::Fe x2 = fe::square(x);
  const fe::Fe y2 = fe::square(y);
  EXPECT_TRUE(fe::equal(fe::sub(y2, x2),
                        fe::add(fe::from_u64(1), fe::mul(fe::curve_d(), fe::mul(x2, y2)))));
  // y is below 2^255, so the top bit is free to hold the parity of x.
  Bytes encoded = key.y();
  if (key.x()[0] & 1) encoded[31] |= 0x80;
  EXPECT_EQ(encoded, key.encoding());
}

Bytes seeded_random(std::uint64_t seed) {
  unsigned char s[randombytes_SEEDBYTES] = {};
  for (int i = 0; i < 8; ++i) s[i] = static_cast<unsigned char>(seed >> (8 * i));
  Bytes out;
  randombytes_buf_deterministic(out.data(), out.size(), s);
  return out;
}

class OperatorKeyTest : public ::testing::Test {
 protected:
  // sodium_init returns 1 when the library is already initialised, as it is from the second test
  // on, so only negative values are failures.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(OperatorKeyTest, DecodesTheBasePointToItsKnownCoordinates) {
  const Bytes base = le_hex("5866666666666666666666666666666666666666666666666666666666666666");
  const auto key = OperatorKey::decode(base);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->encoding(), base);
  EXPECT_EQ(key->x(), be_hex("216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a"));
  EXPECT_EQ(key->y(), be_hex("6666666666666666666666666666666666666666666666666666666666666658"));
  // The sign bit selects the other root: -B.
  const auto negated = OperatorKey::decode(with_sign(base));
  ASSERT_TRUE(negated);
  EXPECT_EQ(negated->y(), key->y());
  EXPECT_EQ(fe::to_bytes(fe::neg(fe::from_bytes(key->x()))), negated->x());
}

TEST_F(OperatorKeyTest, RefusesWrongLengths) {
  const Bytes base = le_hex("5866666666666666666666666666666666666666666666666666666666666666");
  for (std::size_t n : {0, 31, 33}) {
    std::vector<std::uint8_t> bytes(base.begin(), base.end());
    // Shortens the base point to 0 or 31 bytes or adds a 33rd. The bytes come from a valid key, so
    // the length is the only reason to refuse.
    bytes.resize(n, 0x66);
    EXPECT_FALSE(OperatorKey::decode(bytes)) << n;
  }
}

TEST_F(OperatorKeyTest, RefusesNonCanonicalEncodings) {
  // Reduced modulo p, p and p + 1 would be 0 and 1, so accepting them would give one point several
  // encodings. The last two cases are the points with x = 0, where the sign bit is not allowed.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"y = p", be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed")},
      {"y = p, sign",
       with_sign(be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed"))},
      {"y = p + 1", be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee")},
      {"y = p + 1, sign",
       with_sign(be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee"))},
      {"y = 2^255 - 1", be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
      {"identity with sign bit", with_sign(le_hex("01"))},
      {"y = -1 with sign bit",
       with_sign(be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec"))},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(OperatorKey::decode(bytes)) << name;
  }
}

TEST_F(OperatorKeyTest, RefusesYWithoutSquareRoot) {
  // Find small y whose x^2 has no root, by libsodium's own decoder.
  int found = 0;
  for (std::uint8_t y = 2; y < 60; ++y) {
    const Bytes s = le_hex("");
    Bytes candidate = s;
    candidate[0] = y;
    unsigned char sum[32];
    if (crypto_core_ed25519_add(sum, candidate.data(), candidate.data()) == 0) continue;
    ++found;
    EXPECT_FALSE(OperatorKey::decode(candidate)) << int(y);
    // The sign bit only chooses between two roots, so it cannot help when there is none.
    EXPECT_FALSE(OperatorKey::decode(with_sign(candidate))) << int(y);
  }
  // Keeps the test from passing without having tried enough values.
  EXPECT_GT(found, 5);
}

TEST_F(OperatorKeyTest, DecodesPointsOfSmallOrder) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"identity", le_hex("01")},
      {"order 2", be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec")},
      {"order 4", le_hex("")},
      {"order 4, sign", with_sign(le_hex(""))},
      {"order 8 (a)", le_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
      {"order 8 (a), sign",
       with_sign(le_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"))},
      {"order 8 (b)", le_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
      {"order 8 (b), sign",
       with_sign(le_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"))},
  };
  for (const auto& [name, bytes] : cases) {
    // 8P is the neutral element, computed by libsodium.
    Bytes p = bytes;
    // Three doublings give 8P. The orders 1, 2, 4 and 8 all divide 8, so each of these points must
    // end at the neutral element.
    for (int i = 0; i < 3; ++i) {
      Bytes doubled;
      ASSERT_EQ(crypto_core_ed25519_add(doubled.data(), p.data(), p.data()), 0) << name;
      p = doubled;
    }
    ASSERT_EQ(p, le_hex("01")) << name;

    const auto key = OperatorKey::decode(bytes);
    ASSERT_TRUE(key) << name;
    expect_consistent(*key);
  }
}

TEST_F(OperatorKeyTest, DecodesEveryPointThatLibsodiumMakes) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    // 64 random bytes are reduced modulo the group order, which leaves a nearly uniform scalar.
    // The offset of 100000 keeps the two halves from ever sharing a seed.
    std::array<unsigned char, 64> wide;
    const Bytes low = seeded_random(seed);
    const Bytes high = seeded_random(seed + 100000);
    std::copy(low.begin(), low.end(), wide.begin());
    std::copy(high.begin(), high.end(), wide.begin() + 32);
    unsigned char scalar[crypto_core_ed25519_SCALARBYTES];
    crypto_core_ed25519_scalar_reduce(scalar, wide.data());
    Bytes point;
    // A scalar of zero would make this call fail, so the assertion also guards the input to the
    // decoder.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar), 0);
    const auto key = OperatorKey::decode(point);
    ASSERT_TRUE(key) << seed;
    expect_consistent(*key);
  }
}

TEST_F(OperatorKeyTest, AgreesWithLibsodiumPlusStrictRulesOnArbitraryBytes) {
  std::vector<Bytes> inputs;
  for (std::uint64_t seed = 0; seed < 3000; ++seed) inputs.push_back(seeded_random(seed));
  // Random bytes almost never hit the edges, so both ends of the range are added by hand: y from 0
  // to 255, and the 256 values up to 2^255 - 1. Of the latter, the 19 with a low byte from 0xed to
  // 0xff are at or above p and must be refused.
  for (int y = 0; y < 256; ++y) {
    Bytes low{};
    low[0] = static_cast<std::uint8_t>(y);
    inputs.push_back(low);
    inputs.push_back(with_sign(low));
    Bytes near_p = be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00");
    near_p[0] = static_cast<std::uint8_t>(y);
    inputs.push_back(near_p);
    inputs.push_back(with_sign(near_p));
  }
  int decoded = 0;
  for (const Bytes& input : inputs) {
    const auto key = OperatorKey::decode(input);
    // Agreement is needed in both directions: accepting too much fails as well as refusing too
    // much.
    ASSERT_EQ(key.has_value(), oracle_decodes(input))
        << test::to_hex(std::string(input.begin(), input.end()));
    if (key) {
      ++decoded;
      expect_consistent(*key);
    }
  }
  // Roughly half of all y values lie on the curve; both outcomes must have been exercised.
  EXPECT_GT(decoded, 1000);
  // There are 3000 + 4 * 256 = 4024 inputs, so this demands more than 1000 refusals.
  EXPECT_LT(decoded, static_cast<int>(inputs.size()) - 1000);
}

}  // namespace
}  // namespace orvanta
