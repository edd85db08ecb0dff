// A store of generic credentials with the contract of a desktop credential manager: one
// credential per target name, carrying a user name and a secret blob of bytes.
//
// The vault is the platform seam of `KeyringIdentityStore`: the store's rules (blob encoding,
// limits, what reads as nothing) live above it, the platform call below it. Implementations are
// safe to call from several threads at once and block the caller for the duration of the access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The largest blob a generic credential may hold.
inline constexpr std::size_t kMaxCredentialBlobBytes = 2560;

struct Credential {
  std::string target;
  std::string user;
  std::vector<std::uint8_t> blob;  // secret; the owner overwrites it with zeros after use
};

enum class VaultErrorKind {
  NotFound,        // no credential with that target name
  NoLogonSession,  // the credential store cannot be reached from this session
  Other,           // any other failure, with the platform's code
};

struct VaultError {
  VaultErrorKind kind = VaultErrorKind::Other;
  std::int64_t code = 0;  // the platform's error code; 0 when it has none
  std::string text;       // the platform's description

  // One line naming the failure, for the I/O errors of the identity store.
  std::string describe() const;
};

// A prepared credential address. Preparing touches no credential.
struct CredentialEntry {
  std::string target;
  std::string user;
};

// The entry of service `service` and user `user`: target "{user}.{service}", that user.
CredentialEntry credential_entry(std::string_view service, std::string_view user);

// The node identity's entry: service "Orvanta", user "identity", target "identity.Orvanta".
CredentialEntry identity_entry();

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;

  // The blob of the credential stored under `target`; NotFound when there is none. The caller
  // overwrites the returned bytes with zeros after use.
  virtual std::expected<std::vector<std::uint8_t>, VaultError> read(
      std::string_view target) const = 0;
  // Creates the credential or replaces the one with the same target.
  virtual std::expected<void, VaultError> write(const Credential& credential) const = 0;
  // Deletes the credential; NotFound when there is none.
  virtual std::expected<void, VaultError> remove(std::string_view target) const = 0;
};

// Credentials held in this process only; for tests and tools. Thread-safe.
std::shared_ptr<CredentialVault> make_memory_credential_vault();

inline constexpr std::string_view kCredentialSchema = "network.belmora.orvanta.Credential";

// Credentials kept by the session's Secret Service (libsecret) in its default collection, one
// item per target with the attributes "target" and "user" under the schema `schema_name`; vaults
// of different schema names never see each other's items. A session without a reachable Secret
// Service (no session bus, no service on it) gives NoLogonSession.
std::shared_ptr<CredentialVault> make_secret_service_vault(
    std::string_view schema_name = kCredentialSchema);

}  // namespace orvanta
