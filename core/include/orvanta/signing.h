// The node's Ed25519 signing key and the signed texts of its node-service requests.
//
// Every signed request takes one time stamp (ApiClient::next_ts), formats its signed text with it,
// signs that text with `sign_hex` and sends the same time stamp as the body's "ts" beside "sig".
// Everything here is pure computation on the caller's data and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/identity.h"
#include "orvanta/identity_store.h"

namespace orvanta {

// An Ed25519 key pair: the 32-byte seed (the only secret) and the public key derived from it as
// RFC 8032 section 5.1.5 gives it. Every copy overwrites its secret bytes with zeros when it is
// released; a moved-from pair is wiped at once.
class SigningKeyPair {
 public:
  // A pair from a fresh seed of the operating system's random source; none when the random source
  // cannot be initialised.
  static std::optional<SigningKeyPair> generate();
  // The pair of a 32-byte seed.
  static SigningKeyPair from_seed(const std::array<std::uint8_t, 32>& seed);

  SigningKeyPair(const SigningKeyPair& other) = default;
  SigningKeyPair& operator=(const SigningKeyPair& other) = default;
  SigningKeyPair(SigningKeyPair&& other) noexcept;
  SigningKeyPair& operator=(SigningKeyPair&& other) noexcept;
  ~SigningKeyPair();

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // The public key as 64 lowercase hex characters.
  std::string public_key_hex() const;
  // The seed as 64 lowercase hex characters, the stored form of `Identity::secret_key`.
  std::string seed_hex() const;

  friend std::string sign_hex(const SigningKeyPair& keys, std::string_view message);

 private:
  SigningKeyPair() = default;
  void wipe() noexcept;

  std::array<std::uint8_t, 64> secret_key_{};  // libsodium's form: the seed, then the public key
  std::array<std::uint8_t, 32> public_key_{};
};

// The key pair of a hexadecimal seed text (digits, "a"-"f" and "A"-"F", two per byte, high half
// first); none unless the text decodes to exactly 32 bytes.
std::optional<SigningKeyPair> derive_signing_keys(std::string_view secret_key_hex);

// The Ed25519 signature (pure form, RFC 8032 section 5.1.6) of `message`'s bytes as 128 lowercase
// hex characters, R first. Deterministic.
std::string sign_hex(const SigningKeyPair& keys, std::string_view message);

// The stored identity with the key pair derived from its `secret_key`. Loaded afresh for each use
// and released when that use ends; the key pair's seed is wiped then, the identity's texts are not.
class SigningIdentity {
 public:
  SigningIdentity(Identity identity, SigningKeyPair keys)
      : identity_(std::move(identity)), keys_(std::move(keys)) {}

  const Identity& identity() const { return identity_; }
  const SigningKeyPair& keys() const { return keys_; }
  std::string sign_hex(std::string_view message) const { return orvanta::sign_hex(keys_, message); }

 private:
  Identity identity_;
  SigningKeyPair keys_;
};

// Loads the identity from `store` (blocking) and derives its key; none when nothing is stored or
// the stored `secret_key` is unusable. Reports nothing in either case.
std::optional<SigningIdentity> load_signing_identity(const IdentityStore& store);

// The six signed texts: "orvanta1|{kind}|" followed by the values joined with "|", the time stamp
// last. Texts go in unchanged (an empty one leaves "||"); numbers as plain decimal.
std::string pair_signed_text(std::string_view public_key_hex, std::uint64_t ts);
std::string me_signed_text(std::string_view device_id, std::uint64_t ts);
std::string check_signed_text(std::string_view device_id, std::string_view ledger,
                              std::uint64_t height, std::string_view head_hash, std::uint64_t ts);
std::string answer_signed_text(std::string_view device_id, std::string_view challenge_id,
                               std::string_view result, std::uint64_t ts);
std::string alarm_signed_text(std::string_view device_id, std::string_view ledger,
                              std::uint64_t height, std::string_view kind, std::uint64_t ts);
std::string logout_signed_text(std::string_view device_id, std::uint64_t ts);

}  // namespace orvanta
