// Helpers for the devnet's tests that deliberately avoid the devnet's own crypto code: the
// requests a node would send are signed here with OpenSSL's EVP interface directly.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace devnet_test {

inline std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

inline std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

// An Ed25519 key made from a fixed seed, as a node would hold it.
class NodeKey {
 public:
  explicit NodeKey(unsigned char seed_byte) {
    std::array<unsigned char, 32> seed{};
    seed.fill(seed_byte);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
    std::size_t len = pub_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pub_.data(), &len);
  }

  std::string public_hex() const { return hex(pub_.data(), pub_.size()); }
  const std::array<unsigned char, 32>& public_key() const { return pub_; }

  // 128 lowercase hex characters.
  std::string sign(std::string_view text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
    return hex(sig, len);
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::array<unsigned char, 32> pub_{};
};

// Whether `sig_hex` is a valid signature by the raw key over `message`, checked with OpenSSL.
inline bool openssl_verify(const std::array<std::uint8_t, 32>& key, std::string_view message,
                           std::string_view sig_hex) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), 32), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
  const std::string sig = unhex(sig_hex);
  return sig.size() == 64 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

inline nlohmann::json parse(const std::string& body) {
  return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace devnet_test
