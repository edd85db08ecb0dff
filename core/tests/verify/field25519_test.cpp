/*
 * Tests arithmetic modulo p = 2^255 - 19 on 32-byte little-endian values. Known constants and
 * values around p pin the encoding and the reduction, and algebraic identities then tie the
 * operations to each other on repeatable random inputs.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <string>

#include "verify/field25519.h"
#include "verify/test_crypto.h"

namespace orvanta::field25519 {
namespace {

// Big-endian hex (as numbers are usually written) to the little-endian field encoding.
Bytes from_be_hex(std::string_view hex) {
  Bytes out = test::bytes_of<32>(test::from_hex(hex));
  std::reverse(out.begin(), out.end());
  return out;
}

Bytes random_bytes(std::uint64_t seed) {
  unsigned char s[randombytes_SEEDBYTES] = {};
  // The seed fills the first eight bytes and the rest stay zero, so a given number produces the
  // same bytes on each run.
  for (int i = 0; i < 8; ++i) s[i] = static_cast<unsigned char>(seed >> (8 * i));
  Bytes out;
  randombytes_buf_deterministic(out.data(), out.size(), s);
  return out;
}

TEST(Field25519, CurveConstantsHaveTheirKnownValues) {
  EXPECT_EQ(to_bytes(curve_d()),
            from_be_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3"));
  // Both square roots of -1 would pass the squaring check below; the literal fixes which of the
  // two is used.
  EXPECT_EQ(to_bytes(sqrt_minus_one()),
            from_be_hex("2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0"));
  EXPECT_TRUE(equal(square(sqrt_minus_one()), neg(from_u64(1))));
}

TEST(Field25519, ReducesValuesAtAndAboveP) {
  // In little-endian form the lowest byte, 0xed, is at index 0, so the values near p below differ
  // from it only in that byte.
  const Bytes p = from_be_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  EXPECT_EQ(to_bytes(from_bytes(p)), Bytes{});
  Bytes p_plus_1 = p;
  p_plus_1[0] = 0xee;
  EXPECT_EQ(to_bytes(from_bytes(p_plus_1)), to_bytes(from_u64(1)));
  Bytes top = p;
  top[0] = 0xff;  // 2^255 - 1 = p + 18
  EXPECT_EQ(to_bytes(from_bytes(top)), to_bytes(from_u64(18)));
  Bytes p_minus_1 = p;
  p_minus_1[0] = 0xec;
  EXPECT_EQ(to_bytes(from_bytes(p_minus_1)), p_minus_1);
  EXPECT_EQ(to_bytes(add(from_bytes(p_minus_1), from_u64(1))), Bytes{});
  // Going below zero wraps to p - 1.
  EXPECT_EQ(to_bytes(sub(from_u64(0), from_u64(1))), p_minus_1);
}

TEST(Field25519, ArithmeticIdentitiesHoldOnRandomValues) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Bytes ra = random_bytes(seed);
    Bytes rb = random_bytes(seed + 1000);
    // Clearing the top bit leaves a value below 2^255, the range of a field encoding. Seeds 1 to
    // 200 and 1001 to 1200 keep a and b apart.
    ra[31] &= 0x7f;
    rb[31] &= 0x7f;
    const Fe a = from_bytes(ra);
    const Fe b = from_bytes(rb);
    EXPECT_TRUE(equal(sub(add(a, b), b), a));
    EXPECT_TRUE(equal(mul(a, b), mul(b, a)));
    // This is (a + b)^2 = a^2 + b^2 + 2ab, which ties add, mul and square together.
    EXPECT_TRUE(equal(mul(add(a, b), add(a, b)),
                      add(add(square(a), square(b)), mul(from_u64(2), mul(a, b)))));
    // Zero has no inverse.
    if (!is_zero(a)) {
      EXPECT_TRUE(equal(mul(a, invert(a)), from_u64(1)));
    }
    EXPECT_TRUE(is_zero(add(a, neg(a))));
  }
}

}  // namespace
}  // namespace orvanta::field25519
