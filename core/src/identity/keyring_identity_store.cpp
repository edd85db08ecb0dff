/*
 * Keeps the identity as a single vault entry whose blob is the identity's JSON in little-endian
 * UTF-16. Saving encodes, checks the size and writes; loading runs the same path backwards. The
 * vault is shared and supplied at construction, with the Secret Service as the default.
 */
#include <fmt/format.h>
#include <sodium.h>

#include "identity/utf16.h"
#include "orvanta/identity_store.h"

namespace orvanta {
namespace {

void wipe(std::vector<std::uint8_t>& bytes) { sodium_memzero(bytes.data(), bytes.size()); }

IoError store_error(std::string text) {
  return IoError{.code = std::make_error_code(std::errc::io_error), .text = std::move(text)};
}

}  // namespace

KeyringIdentityStore::KeyringIdentityStore() : vault_(make_secret_service_vault()) {}

KeyringIdentityStore::KeyringIdentityStore(std::shared_ptr<CredentialVault> vault)
    : vault_(std::move(vault)) {}

std::optional<Identity> KeyringIdentityStore::load() const {
  const CredentialEntry entry = identity_entry();
  auto blob = vault_->read(entry.target);
  // A missing entry and an unreachable store look the same to the caller: no identity.
  if (!blob) return std::nullopt;
  const std::optional<std::string> text = utf16::decode_le(*blob);
  // Wiped before the result is checked, so a blob that fails to decode is cleared too.
  wipe(*blob);
  if (!text) return std::nullopt;
  auto identity = Identity::from_json(*text);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

std::expected<void, IoError> KeyringIdentityStore::save(const Identity& identity) const {
  const std::string text = identity.to_json();
  const CredentialEntry entry = identity_entry();
  auto blob = utf16::encode_le(text);
  if (!blob) return std::unexpected(store_error("identity text is not valid UTF-8"));
  // The limit applies to the encoded bytes, where an ASCII character takes two: 1000 of them count
  // as 2000.
  if (blob->size() > kMaxCredentialBlobBytes) {
    const std::size_t size = blob->size();
    wipe(*blob);
    return std::unexpected(
        store_error(fmt::format("identity of {} bytes exceeds the credential limit of {} bytes",
                                size, kMaxCredentialBlobBytes)));
  }
  Credential credential{.target = entry.target, .user = entry.user, .blob = std::move(*blob)};
  auto written = vault_->write(credential);
  // Comes before the result is checked, so the blob is cleared whether or not the write succeeded.
  wipe(credential.blob);
  if (!written) return std::unexpected(store_error(written.error().describe()));
  return {};
}

std::expected<void, IoError> KeyringIdentityStore::remove() const {
  const CredentialEntry entry = identity_entry();
  auto removed = vault_->remove(entry.target);
  // An entry that is already gone counts as removed, so calling this twice succeeds.
  if (!removed && removed.error().kind != VaultErrorKind::NotFound) {
    return std::unexpected(store_error(removed.error().describe()));
  }
  return {};
}

}  // namespace orvanta
