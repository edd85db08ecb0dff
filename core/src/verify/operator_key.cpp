#include <algorithm>

#include "orvanta/verify.h"
#include "verify/field25519.h"

namespace orvanta {

namespace fe = field25519;

std::optional<OperatorKey> OperatorKey::decode(std::span<const std::uint8_t> encoding) {
  if (encoding.size() != 32) return std::nullopt;
  Bytes received;
  std::copy(encoding.begin(), encoding.end(), received.begin());

  const bool x_sign = (received[31] & 0x80) != 0;
  Bytes y_bytes = received;
  y_bytes[31] &= 0x7f;
  const fe::Fe y = fe::from_bytes(y_bytes);
  // A y of p or more would reduce silently; the encoding must be the canonical one.
  if (fe::to_bytes(y) != y_bytes) return std::nullopt;

  // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1. The candidate root is
  // x = u v^3 (u v^7)^((p-5)/8); it is right up to a factor of sqrt(-1).
  const fe::Fe one = fe::from_u64(1);
  const fe::Fe y2 = fe::square(y);
  const fe::Fe u = fe::sub(y2, one);
  const fe::Fe v = fe::add(fe::mul(fe::curve_d(), y2), one);
  const fe::Fe v3 = fe::mul(fe::square(v), v);
  const fe::Fe v7 = fe::mul(fe::square(v3), v);
  Bytes exponent;  // (p-5)/8 = 2^252 - 3
  exponent.fill(0xff);
  exponent[0] = 0xfd;
  exponent[31] = 0x0f;
  fe::Fe x = fe::mul(fe::mul(u, v3), fe::pow(fe::mul(u, v7), exponent));

  const fe::Fe vx2 = fe::mul(v, fe::square(x));
  if (fe::equal(vx2, u)) {
    // x is a root as it stands.
  } else if (fe::equal(vx2, fe::neg(u))) {
    x = fe::mul(x, fe::sqrt_minus_one());
  } else {
    return std::nullopt;
  }

  if (fe::is_zero(x) && x_sign) return std::nullopt;
  if (fe::is_negative(x) != x_sign) x = fe::neg(x);
  return OperatorKey(received, fe::to_bytes(x), fe::to_bytes(y));
}

}  // namespace orvanta
