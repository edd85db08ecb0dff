/*
 * Wraps the OpenSSL primitives the simulated network needs, SHA-256 and Ed25519, and adds the hex
 * and base64 codecs. Contexts and temporary keys sit in unique_ptrs, so each early return frees
 * them, while a key pair owns its raw key and can only be moved by transferring it. The hasher
 * starts its context on first use and may be reused after finish(), which the one-shot function
 * relies on. Key creation and signing report failure as a text, verification simply as false.
 */
#include "devnet/crypto.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <utility>

namespace devnet {
namespace {

// Fetching the algorithm once saves the provider lookup that every one-shot call would repeat;
// that lookup costs more than hashing a block header.
const EVP_MD* sha256_md() {
  // Initialised once even when several threads arrive together, and kept until the process ends so
  // that all contexts can share it.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases; -1 marks a character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// `started` tells whether the context is in the middle of a message. Without it each update would
// initialise the context again and discard the bytes fed before.
struct Sha256::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
  bool started = false;

  void start() {
    if (!started) {
      EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr);
      started = true;
    }
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

Sha256& Sha256::update(std::string_view bytes) {
  impl_->start();
  EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size());
  return *this;
}

Sha256& Sha256::update(const Digest& digest) { return update(as_bytes(digest)); }

Sha256& Sha256::update_byte(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  return update(std::string_view(&c, 1));
}

// Without any update the result is the digest of the empty message, because start() runs here too.
// Clearing `started` makes the next update begin a new message.
Digest Sha256::finish() {
  impl_->start();
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len);
  impl_->started = false;
  return out;
}

Digest sha256(std::string_view bytes) {
  // One context per thread: the ledger generator hashes from several threads at once.
  thread_local Sha256 hasher;
  return hasher.update(bytes).finish();
}

// Two characters per byte from one table lookup: rendering a chunk hex-encodes 160 kB.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> t{};
  // Byte v has its two digits at 2v and 2v + 1: 0xa7 is 167, so 'a' is at 334 and '7' at 335.
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = kHexDigits[i >> 4];
    t[2 * i + 1] = kHexDigits[i & 0x0f];
  }
  return t;
}();

// Keeps what `out` already holds and writes behind it. `bytes` must not point into `out`, whose
// buffer may move when it grows.
void append_hex(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + bytes.size() * 2, [&](char* p, std::size_t n) {
    char* w = p + at;
    for (const char b : bytes) {
      // char may be signed, and a byte from 0x80 up would then give a negative table index.
      const auto v = static_cast<unsigned char>(b);
      std::memcpy(w, &kHexPairs[2 * v], 2);
      w += 2;
    }
    return n;
  });
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

// Odd length or a foreign character gives none, whereas empty text is valid and gives an empty
// string.
std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is read as four 6-bit indexes: "Man" becomes "TWFu".
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 |
                            static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The 8 bits left over are filled with zeros to 12, enough for two characters: "M" becomes
    // "TQ==".
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    // Here 16 bits are filled to 18, which makes three characters: "Ma" becomes "TWE=".
    const std::uint32_t n =
        static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

// Takes ownership of `key`; the destructor frees it.
Ed25519KeyPair::Ed25519KeyPair(EVP_PKEY* key, const PublicKey& public_key)
    : key_(key), public_key_(public_key) {}

// The source is left with a null key, so its destructor frees nothing; it can no longer sign.
Ed25519KeyPair::Ed25519KeyPair(Ed25519KeyPair&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), public_key_(other.public_key_) {}

Ed25519KeyPair& Ed25519KeyPair::operator=(Ed25519KeyPair&& other) noexcept {
  // Moving an object onto itself would otherwise free the key and then keep the dangling pointer.
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
    public_key_ = other.public_key_;
  }
  return *this;
}

Ed25519KeyPair::~Ed25519KeyPair() { EVP_PKEY_free(key_); }

// The seed is the raw private key, so the same seed gives the same pair. The public half is
// derived once and stored beside it.
std::expected<Ed25519KeyPair, std::string> Ed25519KeyPair::from_seed(const Seed& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::unexpected("Ed25519 key from seed refused");
  PublicKey pub{};
  std::size_t len = pub.size();
  // `len` goes in as the room available and comes back as the length written.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return std::unexpected("Ed25519 public key unavailable");
  }
  return Ed25519KeyPair(key.release(), pub);
}

std::expected<Signature, std::string> Ed25519KeyPair::sign(std::string_view message) const {
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; for the same reason the message is
  // signed in one call and not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1) {
    return std::unexpected("Ed25519 signing context refused");
  }
  Signature sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != sig.size()) {
    return std::unexpected("Ed25519 signing failed");
  }
  return sig;
}

bool ed25519_verify(const PublicKey& public_key, std::string_view message,
                    const Signature& signature) {
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // OpenSSL returns 1 only for a valid signature and 0 or a negative value otherwise; comparing
  // with 1 keeps an error from counting as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace devnet
