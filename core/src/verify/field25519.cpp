/*
 * Implements arithmetic modulo 2^255 - 19 on five 51-bit limbs. Operations carry only partly, so
 * one value can have several limb forms; `to_bytes` settles on a single one, and the comparisons
 * and sign test go through it. Inversion and the square root of -1 are fixed powers computed by
 * `pow`, and the curve constants are built from these same operations on first use.
 */
#include "verify/field25519.h"

namespace orvanta::field25519 {
namespace {

__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

// One carry pass. Inputs may have limbs up to 2^63; afterwards limbs 1..4 are below 2^51 and limb 0
// below 2^51 + 19 * 2^13, which keeps every caller's bounds.
Fe carry(Fe r) {
  for (int i = 0; i < 4; ++i) {
    r.limb[i + 1] += r.limb[i] >> 51;
    r.limb[i] &= kMask51;
  }
  // What leaves limb 4 has weight 2^255, which equals 19 modulo p, so it returns to limb 0 times
  // 19.
  r.limb[0] += 19 * (r.limb[4] >> 51);
  r.limb[4] &= kMask51;
  return r;
}

// Assembled byte by byte, so the result is little-endian on any host.
std::uint64_t load64(const Bytes& b, int offset) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | b[offset + i];
  return w;
}

void store64(Bytes& b, int offset, std::uint64_t w) {
  for (int i = 0; i < 8; ++i) b[offset + i] = static_cast<std::uint8_t>(w >> (8 * i));
}

}  // namespace

Fe from_u64(std::uint64_t value) {
  Fe r;
  r.limb[0] = value & kMask51;
  // The 13 bits of a 64-bit value that do not fit in limb 0.
  r.limb[1] = value >> 51;
  return r;
}

// Limb i starts at bit 51 * i, so most limbs straddle two words. Limb 1 joins the top 13 bits of
// `w0` to the low 38 of `w1`; limb 4 starts at bit 204, which is bit 12 of `w3`, and its mask
// drops bit 255.
Fe from_bytes(const Bytes& bytes) {
  const std::uint64_t w0 = load64(bytes, 0);
  const std::uint64_t w1 = load64(bytes, 8);
  const std::uint64_t w2 = load64(bytes, 16);
  const std::uint64_t w3 = load64(bytes, 24);
  Fe r;
  r.limb[0] = w0 & kMask51;
  r.limb[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  r.limb[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  r.limb[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  r.limb[4] = (w3 >> 12) & kMask51;
  return r;
}

Bytes to_bytes(const Fe& a) {
  Fe t = carry(carry(a));
  // Now t < 2^255 + small; t >= p exactly when t + 19 carries out of bit 255.
  std::uint64_t q = (t.limb[0] + 19) >> 51;
  // `q` ends as 1 when t >= p and 0 otherwise. Adding 19q and dropping bit 255 then subtracts p
  // once. For t = p, limb 0 plus 19 is exactly 2^51, the carry runs through all the limbs, and the
  // result is 0.
  for (int i = 1; i < 5; ++i) q = (t.limb[i] + q) >> 51;
  t.limb[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    t.limb[i + 1] += t.limb[i] >> 51;
    t.limb[i] &= kMask51;
  }
  t.limb[4] &= kMask51;

  Bytes out{};
  store64(out, 0, t.limb[0] | (t.limb[1] << 51));
  store64(out, 8, (t.limb[1] >> 13) | (t.limb[2] << 38));
  store64(out, 16, (t.limb[2] >> 26) | (t.limb[3] << 25));
  store64(out, 24, (t.limb[3] >> 39) | (t.limb[4] << 12));
  return out;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.limb[i] = a.limb[i] + b.limb[i];
  return carry(r);
}

Fe sub(const Fe& a, const Fe& b) {
  // Adding 4p keeps every limb positive for subtrahends with limbs below 2^53.
  constexpr std::uint64_t kFourP0 = 4 * ((std::uint64_t{1} << 51) - 19);
  // Together the constants add up to 4p, so the value modulo p is unchanged while the unsigned
  // subtraction cannot wrap.
  constexpr std::uint64_t kFourPi = 4 * ((std::uint64_t{1} << 51) - 1);
  Fe r;
  r.limb[0] = a.limb[0] + kFourP0 - b.limb[0];
  for (int i = 1; i < 5; ++i) r.limb[i] = a.limb[i] + kFourPi - b.limb[i];
  return carry(r);
}

Fe neg(const Fe& a) { return sub(Fe{}, a); }

Fe mul(const Fe& a, const Fe& b) {
  const auto& x = a.limb;
  const auto& y = b.limb;
  // Products whose limb indexes sum to 5 or more pass 2^255 and fold back times 19, as x[1] * y[4]
  // does into `r0`. Limbs below 2^52 keep these factors below 2^57.
  const std::uint64_t y1_19 = 19 * y[1];
  const std::uint64_t y2_19 = 19 * y[2];
  const std::uint64_t y3_19 = 19 * y[3];
  const std::uint64_t y4_19 = 19 * y[4];

  U128 r0 = U128{x[0]} * y[0] + U128{x[1]} * y4_19 + U128{x[2]} * y3_19 + U128{x[3]} * y2_19 +
            U128{x[4]} * y1_19;
  U128 r1 = U128{x[0]} * y[1] + U128{x[1]} * y[0] + U128{x[2]} * y4_19 + U128{x[3]} * y3_19 +
            U128{x[4]} * y2_19;
  U128 r2 = U128{x[0]} * y[2] + U128{x[1]} * y[1] + U128{x[2]} * y[0] + U128{x[3]} * y4_19 +
            U128{x[4]} * y3_19;
  U128 r3 = U128{x[0]} * y[3] + U128{x[1]} * y[2] + U128{x[2]} * y[1] + U128{x[3]} * y[0] +
            U128{x[4]} * y4_19;
  U128 r4 = U128{x[0]} * y[4] + U128{x[1]} * y[3] + U128{x[2]} * y[2] + U128{x[3]} * y[1] +
            U128{x[4]} * y[0];

  // Carries run upwards in order, since each shift must see the carry just added below it. For
  // limbs below 2^52 they fit in 64 bits.
  r1 += static_cast<std::uint64_t>(r0 >> 51);
  r2 += static_cast<std::uint64_t>(r1 >> 51);
  r3 += static_cast<std::uint64_t>(r2 >> 51);
  r4 += static_cast<std::uint64_t>(r3 >> 51);
  Fe r;
  r.limb[0] = static_cast<std::uint64_t>(r0) & kMask51;
  r.limb[1] = static_cast<std::uint64_t>(r1) & kMask51;
  r.limb[2] = static_cast<std::uint64_t>(r2) & kMask51;
  r.limb[3] = static_cast<std::uint64_t>(r3) & kMask51;
  r.limb[4] = static_cast<std::uint64_t>(r4) & kMask51;
  // r4 >> 51 stays below 2^57, so the folded carry fits in 64 bits.
  r.limb[0] += 19 * static_cast<std::uint64_t>(r4 >> 51);
  return carry(r);
}

Fe square(const Fe& a) { return mul(a, a); }

// Square-and-multiply from the top bit down. Exponent 5, binary 101, goes from 1 to a, a^2 and
// a^5; leading zero bits only square 1.
Fe pow(const Fe& a, const Bytes& exponent) {
  Fe r = from_u64(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = square(r);
    if ((exponent[bit / 8] >> (bit % 8)) & 1) r = mul(r, a);
  }
  return r;
}

// Fermat's little theorem makes a^(p-2) the inverse for nonzero `a`. Zero has none and yields
// zero.
Fe invert(const Fe& a) {
  // a^(p-2) = a^(2^255 - 21)
  Bytes e;
  e.fill(0xff);
  // 2^255 - 1 is all ones below bit 255; taking away 20 more turns the lowest byte from 0xff into
  // 0xeb.
  e[0] = 0xeb;
  e[31] = 0x7f;
  return pow(a, e);
}

bool is_zero(const Fe& a) {
  const Bytes b = to_bytes(a);
  for (std::uint8_t v : b) {
    if (v != 0) return false;
  }
  return true;
}

// Compares encodings because equal values may differ limb by limb.
bool equal(const Fe& a, const Fe& b) { return to_bytes(a) == to_bytes(b); }

bool is_negative(const Fe& a) { return (to_bytes(a)[0] & 1) != 0; }

// The static is computed once, on the first call, so later calls skip the costly inversion.
const Fe& curve_d() {
  static const Fe d = neg(mul(from_u64(121665), invert(from_u64(121666))));
  return d;
}

// 2 is not a square modulo p, so 2^((p-1)/2) is -1 and half that exponent gives a root of it.
const Fe& sqrt_minus_one() {
  // 2^((p-1)/4) = 2^(2^253 - 5)
  static const Fe root = [] {
    Bytes e;
    e.fill(0xff);
    e[0] = 0xfb;
    e[31] = 0x1f;
    return pow(from_u64(2), e);
  }();
  return root;
}

}  // namespace orvanta::field25519
