// Arithmetic in the field of integers modulo p = 2^255 - 19, just enough to decode Edwards points.
// Variable-time: it only ever sees public keys.
#pragma once

#include <array>
#include <cstdint>

namespace orvanta::field25519 {

// Five limbs of 51 bits, least significant first. Every operation leaves each limb below 2^52, so
// any result may feed any other operation; only `to_bytes` yields the canonical value.
struct Fe {
  std::array<std::uint64_t, 5> limb{};
};

using Bytes = std::array<std::uint8_t, 32>;

Fe from_u64(std::uint64_t value);
// Reads 255 bits little-endian; the top bit of byte 31 is ignored. Values p..2^255-1 are accepted
// and reduce, so callers that need canonical input compare `to_bytes(from_bytes(s))` with `s`.
Fe from_bytes(const Bytes& bytes);
// The canonical encoding: the value reduced below p, little-endian, top bit clear.
Bytes to_bytes(const Fe& a);

Fe add(const Fe& a, const Fe& b);
Fe sub(const Fe& a, const Fe& b);
Fe neg(const Fe& a);
Fe mul(const Fe& a, const Fe& b);
Fe square(const Fe& a);
// a^e with the exponent given as 32 bytes little-endian.
Fe pow(const Fe& a, const Bytes& exponent);
Fe invert(const Fe& a);

bool is_zero(const Fe& a);
bool equal(const Fe& a, const Fe& b);
// The low bit of the canonical value: the "sign" of a coordinate in point encodings.
bool is_negative(const Fe& a);

// The Edwards curve constant d = -121665/121666 and a square root of -1.
const Fe& curve_d();
const Fe& sqrt_minus_one();

}  // namespace orvanta::field25519
