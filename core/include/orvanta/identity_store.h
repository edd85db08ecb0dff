// The secret store that keeps the node identity between runs.
//
// There is never more than one stored identity. Nothing is cached: every `load` reads the store
// again. The stores keep no state of their own and take no lock; each operation is one blocking
// access to the file system or the credential store on the caller's thread, so one store object
// may be shared (std::shared_ptr) and called from any thread at the same time.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "orvanta/credential_vault.h"
#include "orvanta/identity.h"

namespace orvanta {

// A failed save or removal. `code` is the errno-based code of the failed file operation, or
// std::errc::io_error for every failure of the credential store; `text` names the failure.
struct IoError {
  std::error_code code;
  std::string text;
};

class IdentityStore {
 public:
  virtual ~IdentityStore() = default;

  // The stored identity, or none. Every failure (nothing stored, the store unreachable,
  // unreadable or unparsable content) reads as none; nothing is reported or logged, and unreadable
  // content is left untouched.
  virtual std::optional<Identity> load() const = 0;

  // Stores `identity`, replacing what was stored before.
  virtual std::expected<void, IoError> save(const Identity& identity) const = 0;

  // Removes the stored identity. A store that holds nothing counts as success.
  virtual std::expected<void, IoError> remove() const = 0;
};

// The identity as the compact JSON text in one file, normally "identity.json" in the data
// directory. A save writes the temporary file beside it (same path, extension "tmp"), then renames
// it over the identity file in one step, so a concurrent `load` reads the old or the new identity,
// never a mixture. The file holds the node's secret key: the identity and temporary files are
// created with mode 0600, and directories that `save` has to create with mode 0700.
class FileIdentityStore final : public IdentityStore {
 public:
  explicit FileIdentityStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // The temporary file of `save`: path() with its extension replaced by "tmp".
  std::filesystem::path temporary_path() const;

  // None unless the whole file reads, is valid UTF-8 and holds an identity.
  std::optional<Identity> load() const override;
  // Creates missing directories, writes and syncs the temporary file, renames it over path().
  // A failure returns the error of the step that failed; a partly written temporary file may
  // remain, the identity file is never partly written.
  std::expected<void, IoError> save(const Identity& identity) const override;
  // Deletes path(); a missing file (or missing directory on the way) counts as success.
  std::expected<void, IoError> remove() const override;

 private:
  std::filesystem::path path_;
};

// The identity in one generic credential of a `CredentialVault`: target "identity.Orvanta", user
// "identity", the JSON text as UTF-16 little-endian code units without a terminator, at most
// kMaxCredentialBlobBytes. Blob buffers are overwritten with zeros after use.
class KeyringIdentityStore final : public IdentityStore {
 public:
  // The vault on the session's Secret Service.
  KeyringIdentityStore();
  explicit KeyringIdentityStore(std::shared_ptr<CredentialVault> vault);

  // None for a missing credential, any vault failure, a blob of odd length, code units that are
  // not valid UTF-16, or text that does not read as an identity.
  std::optional<Identity> load() const override;
  // Refuses a text longer than the blob limit without writing anything. Every failure is an
  // IoError of kind io_error carrying the vault's text (or the too-long text).
  std::expected<void, IoError> save(const Identity& identity) const override;
  // A missing credential counts as success.
  std::expected<void, IoError> remove() const override;

 private:
  std::shared_ptr<CredentialVault> vault_;
};

}  // namespace orvanta
