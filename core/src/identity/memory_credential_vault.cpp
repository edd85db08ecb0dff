/*
 * Holds credentials in a map in process memory, behind the same interface as a platform store, so
 * they last only as long as the vault object. One mutex guards the map during reads, writes and
 * removals. A stored blob is zeroed before its entry is replaced or dropped.
 */
#include <map>
#include <mutex>

#include <sodium.h>

#include "orvanta/credential_vault.h"

namespace orvanta {
namespace {

class MemoryCredentialVault final : public CredentialVault {
 public:
  // Takes no lock, so no other thread may still be using the vault.
  ~MemoryCredentialVault() override {
    for (auto& [target, credential] : credentials_) wipe(credential);
  }

  std::expected<std::vector<std::uint8_t>, VaultError> read(
      std::string_view target) const override {
    std::lock_guard lock(mutex_);
    const auto it = credentials_.find(target);
    if (it == credentials_.end()) return std::unexpected(not_found());
    // Returns a copy made under the lock; wiping it is up to the caller.
    return it->second.blob;
  }

  std::expected<void, VaultError> write(const Credential& credential) const override {
    // The same refusal as the platform store's, so tests see the limit where it really bites.
    if (credential.blob.size() > kMaxCredentialBlobBytes) {
      return std::unexpected(
          VaultError{.kind = VaultErrorKind::Other, .code = 0, .text = "blob too large"});
    }
    std::lock_guard lock(mutex_);
    auto& slot = credentials_[credential.target];
    // Must precede the assignment, which may free the old buffer with the secret still in it. For
    // a new target the slot is empty and nothing is cleared.
    wipe(slot);
    slot = credential;
    return {};
  }

  std::expected<void, VaultError> remove(std::string_view target) const override {
    std::lock_guard lock(mutex_);
    const auto it = credentials_.find(target);
    if (it == credentials_.end()) return std::unexpected(not_found());
    wipe(it->second);
    credentials_.erase(it);
    return {};
  }

 private:
  static VaultError not_found() {
    return VaultError{.kind = VaultErrorKind::NotFound, .code = 0, .text = "not found"};
  }
  static void wipe(Credential& credential) {
    sodium_memzero(credential.blob.data(), credential.blob.size());
  }

  mutable std::mutex mutex_;
  // The transparent std::less<> lets find() take a string_view without building a string.
  mutable std::map<std::string, Credential, std::less<>> credentials_;
};

}  // namespace

std::shared_ptr<CredentialVault> make_memory_credential_vault() {
  return std::make_shared<MemoryCredentialVault>();
}

}  // namespace orvanta
