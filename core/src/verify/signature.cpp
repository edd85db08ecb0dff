#include "verify/signature.h"

#include <sodium.h>

namespace orvanta {

bool ed25519_verify_strict(std::span<const std::uint8_t, 64> signature, std::string_view message,
                           const OperatorKey& key) {
  // libsodium 1.0.18 verifies in exactly the strict form (canonical S, small-order R and A
  // refused, no cofactor); it needs its one-time initialisation, which is idempotent.
  static const bool initialised = sodium_init() >= 0;
  if (!initialised) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.encoding().data()) == 0;
}

}  // namespace orvanta
