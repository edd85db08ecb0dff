// Independent helpers for the verification tests: hashing, hex, length prefixes and signing built
// directly on libsodium, so that a mistake in the code under test cannot hide in its own oracle.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvanta/records.h"

namespace orvanta::test {

inline std::string sha256(std::string_view bytes) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(std::string_view raw) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N && i < raw.size(); ++i) out[i] = static_cast<std::uint8_t>(raw[i]);
  return out;
}

// Four-byte big-endian length, then the bytes.
inline std::string prefixed(std::string_view field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(field);
  return out;
}

inline std::string header_preimage(const Header& h) {
  return prefixed(h.v) + prefixed(h.ledger) + prefixed(h.height) + prefixed(h.prev) +
         prefixed(h.merkle_root) + prefixed(h.tx_count) + prefixed(h.ts);
}

// An Ed25519 key pair from a fixed seed.
struct TestSigner {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  explicit TestSigner(std::uint8_t seed_byte) {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> seed;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }

  // Raw 64-byte signature over `message`.
  std::string sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    return sig;
  }
};

// k = SHA-512(R || A || M) reduced modulo L, little-endian: the challenge scalar of a signature.
inline std::array<std::uint8_t, 32> challenge(const std::array<std::uint8_t, 32>& r,
                                              const std::array<std::uint8_t, 32>& a,
                                              std::string_view message) {
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r.data(), r.size());
  crypto_hash_sha512_update(&state, a.data(), a.size());
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  unsigned char hash[crypto_hash_sha512_BYTES];
  crypto_hash_sha512_final(&state, hash);
  std::array<std::uint8_t, 32> k;
  crypto_core_ed25519_scalar_reduce(k.data(), hash);
  return k;
}

// The signer's secret scalar a (the clamped first half of SHA-512 of the seed), reduced modulo L.
inline std::array<std::uint8_t, 32> secret_scalar(const TestSigner& signer) {
  unsigned char hash[crypto_hash_sha512_BYTES];
  crypto_hash_sha512(hash, signer.secret_key.data(), 32);  // the secret key starts with the seed
  hash[0] &= 248;
  hash[31] &= 127;
  hash[31] |= 64;
  std::fill(hash + 32, hash + 64, 0);
  std::array<std::uint8_t, 32> a;
  crypto_core_ed25519_scalar_reduce(a.data(), hash);
  return a;
}

inline Header sample_header(std::string height = "7") {
  return Header{.v = "1",
                .ledger = "cold:zor",
                .height = std::move(height),
                .prev = std::string(64, 'a'),
                .merkle_root = std::string(64, 'b'),
                .tx_count = "3",
                .ts = "2024-05-01T10:00:00Z"};
}

// A block whose hash is the header digest and whose signature is the signer's over the raw digest.
inline Block signed_block(const TestSigner& signer, Header header) {
  const std::string digest = sha256(header_preimage(header));
  Block block{.header = std::move(header), .hash = to_hex(digest), .signature = ""};
  block.signature = to_hex(signer.sign(digest));
  return block;
}

}  // namespace orvanta::test
