/*
 * Provides SHA-256 over a list of parts and the length-prefixed encoding that keeps joined fields
 * distinguishable.
 */
#include <sodium.h>

#include "orvanta/verify.h"

namespace orvanta {

// Part boundaries leave no trace: {"ab", "c"} and {"a", "bc"} hash alike.
Digest sha256_parts(std::span<const std::string_view> parts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::string_view part : parts) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                              part.size());
  }
  Digest out;
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

Digest sha256_parts(std::initializer_list<std::string_view> parts) {
  return sha256_parts(std::span<const std::string_view>(parts.begin(), parts.size()));
}

// Borrows the digest's bytes, so the digest must outlive the view.
std::string_view digest_bytes(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The prefix is four bytes, most significant first: "abc" becomes 00 00 00 03 61 62 63. Text too
// long for it returns false and leaves `out` untouched.
bool append_length_prefixed(std::string& out, std::string_view text) {
  if (text.size() > 0xffffffffu) return false;
  const auto length = static_cast<std::uint32_t>(text.size());
  const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
  out.append(prefix, 4);
  out.append(text);
  return true;
}

}  // namespace orvanta
