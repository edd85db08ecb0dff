/*
 * Supplies what the credential stores share: a readable line for a vault error, and the target and
 * user under which an entry is filed.
 */
#include "orvanta/credential_vault.h"

#include <fmt/format.h>

namespace orvanta {

std::string VaultError::describe() const {
  switch (kind) {
    case VaultErrorKind::NotFound:
      return "no matching credential found";
    case VaultErrorKind::NoLogonSession:
      return text.empty() ? "credential store not reachable in this session"
                          : fmt::format("credential store not reachable in this session: {}", text);
    case VaultErrorKind::Other:
      break;
  }
  return fmt::format("credential store error {}: {}", code, text);
}

CredentialEntry credential_entry(std::string_view service, std::string_view user) {
  // The user comes first in the target, so the identity entry is filed as "identity.Orvanta".
  return CredentialEntry{.target = fmt::format("{}.{}", user, service), .user = std::string(user)};
}

CredentialEntry identity_entry() { return credential_entry("Orvanta", "identity"); }

}  // namespace orvanta
