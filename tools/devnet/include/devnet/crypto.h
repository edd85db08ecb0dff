// Primitives of the simulated network: SHA-256, Ed25519, hex and Base64, all on OpenSSL.
//
// Byte strings are passed as std::string_view / std::string holding raw bytes. Every function
// here may be called from any thread at any time; none keeps state visible to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace devnet {

using Digest = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// SHA-256 (FIPS 180-4) of `bytes`.
Digest sha256(std::string_view bytes);

// Incremental SHA-256 for digests over several parts. Not copyable; one instance per thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::string_view bytes);
  Sha256& update(const Digest& digest);
  Sha256& update_byte(std::uint8_t byte);
  // Returns the digest of everything since construction or the previous finish(), and starts
  // afresh.
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_{};
};

// The view of a digest, key or signature as raw bytes.
template <std::size_t N>
std::string_view as_bytes(const std::array<std::uint8_t, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

// Lowercase hex of raw bytes, two characters per byte, high half first.
std::string to_hex(std::string_view bytes);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& a) {
  return to_hex(as_bytes(a));
}
// Appends the lowercase hex of `bytes` to `out`.
void append_hex(std::string& out, std::string_view bytes);

// Decodes hex in either case; none for an odd length or a character outside 0-9, a-f, A-F.
std::optional<std::string> from_hex(std::string_view text);
// Decodes hex that must give exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex_array(std::string_view text) {
  auto bytes = from_hex(text);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>((*bytes)[i]);
  return out;
}

// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);

// An Ed25519 key pair (RFC 8032) made from a 32-byte seed. Signing is thread-safe: several
// threads may sign with one key pair at once.
class Ed25519KeyPair {
 public:
  static std::expected<Ed25519KeyPair, std::string> from_seed(const Seed& seed);

  Ed25519KeyPair(Ed25519KeyPair&&) noexcept;
  Ed25519KeyPair& operator=(Ed25519KeyPair&&) noexcept;
  ~Ed25519KeyPair();

  const PublicKey& public_key() const { return public_key_; }
  // Pure Ed25519 over the raw bytes of `message` (no context, no pre-hash). Deterministic.
  std::expected<Signature, std::string> sign(std::string_view message) const;

 private:
  Ed25519KeyPair(evp_pkey_st* key, const PublicKey& public_key);
  evp_pkey_st* key_ = nullptr;
  PublicKey public_key_{};
};

// Whether `signature` is a valid Ed25519 signature by `public_key` over `message`.
bool ed25519_verify(const PublicKey& public_key, std::string_view message,
                    const Signature& signature);

}  // namespace devnet
