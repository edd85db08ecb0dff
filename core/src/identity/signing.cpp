#include "orvanta/signing.h"

#include "orvanta/hex.h"

#include <fmt/format.h>
#include <sodium.h>

namespace orvanta {
namespace {

// libsodium's encoder runs in constant time; the seed goes through here, so no table lookup on
// secret bytes.
std::string lower_hex(const std::uint8_t* bytes, std::size_t size) {
  std::string out(size * 2, '\0');
  sodium_bin2hex(out.data(), out.size() + 1, bytes, size);
  return out;
}

// sodium_init is idempotent and thread-safe; it fails only when no random source can be opened.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<SigningKeyPair> SigningKeyPair::generate() {
  if (!sodium_ready()) return std::nullopt;
  std::array<std::uint8_t, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  SigningKeyPair keys = from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return keys;
}

SigningKeyPair SigningKeyPair::from_seed(const std::array<std::uint8_t, 32>& seed) {
  // Derivation works without sodium_init; it only selects faster code paths.
  (void)sodium_ready();
  SigningKeyPair keys;
  // libsodium hashes the seed, clamps the scalar, multiplies the base point and wipes the hash.
  crypto_sign_seed_keypair(keys.public_key_.data(), keys.secret_key_.data(), seed.data());
  return keys;
}

SigningKeyPair::SigningKeyPair(SigningKeyPair&& other) noexcept
    : secret_key_(other.secret_key_), public_key_(other.public_key_) {
  other.wipe();
}

SigningKeyPair& SigningKeyPair::operator=(SigningKeyPair&& other) noexcept {
  if (this != &other) {
    secret_key_ = other.secret_key_;
    public_key_ = other.public_key_;
    other.wipe();
  }
  return *this;
}

SigningKeyPair::~SigningKeyPair() { wipe(); }

void SigningKeyPair::wipe() noexcept { sodium_memzero(secret_key_.data(), secret_key_.size()); }

std::string SigningKeyPair::public_key_hex() const {
  return lower_hex(public_key_.data(), public_key_.size());
}

std::string SigningKeyPair::seed_hex() const { return lower_hex(secret_key_.data(), 32); }

std::optional<SigningKeyPair> derive_signing_keys(std::string_view secret_key_hex) {
  std::array<std::uint8_t, 32> seed;
  if (!hex_decode_into(secret_key_hex, seed)) {
    sodium_memzero(seed.data(), seed.size());  // it may hold part of the secret
    return std::nullopt;
  }
  SigningKeyPair keys = SigningKeyPair::from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return keys;
}

std::string sign_hex(const SigningKeyPair& keys, std::string_view message) {
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  // Signs with the stored public key (the second half of the secret key) as A.
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       keys.secret_key_.data());
  return lower_hex(signature.data(), signature.size());
}

std::optional<SigningIdentity> load_signing_identity(const IdentityStore& store) {
  std::optional<Identity> identity = store.load();
  if (!identity) return std::nullopt;
  std::optional<SigningKeyPair> keys = derive_signing_keys(identity->secret_key);
  if (!keys) return std::nullopt;
  return SigningIdentity(std::move(*identity), std::move(*keys));
}

std::string pair_signed_text(std::string_view public_key_hex, std::uint64_t ts) {
  return fmt::format("orvanta1|pair|{}|{}", public_key_hex, ts);
}

std::string me_signed_text(std::string_view device_id, std::uint64_t ts) {
  return fmt::format("orvanta1|me|{}|{}", device_id, ts);
}

std::string check_signed_text(std::string_view device_id, std::string_view ledger,
                              std::uint64_t height, std::string_view head_hash, std::uint64_t ts) {
  return fmt::format("orvanta1|check|{}|{}|{}|{}|{}", device_id, ledger, height, head_hash, ts);
}

std::string answer_signed_text(std::string_view device_id, std::string_view challenge_id,
                               std::string_view result, std::uint64_t ts) {
  return fmt::format("orvanta1|answer|{}|{}|{}|{}", device_id, challenge_id, result, ts);
}

std::string alarm_signed_text(std::string_view device_id, std::string_view ledger,
                              std::uint64_t height, std::string_view kind, std::uint64_t ts) {
  return fmt::format("orvanta1|alarm|{}|{}|{}|{}|{}", device_id, ledger, height, kind, ts);
}

std::string logout_signed_text(std::string_view device_id, std::uint64_t ts) {
  return fmt::format("orvanta1|logout|{}|{}", device_id, ts);
}

}  // namespace orvanta
