// The secret store that keeps the node identity between runs.
//
// There is never more than one stored identity, and every `load` sees the store as it is now: a
// save, a removal or a change made from outside is seen by the next `load`. Each operation is a
// blocking access to the file system or the credential store on the caller's thread; one store
// object may be shared (std::shared_ptr) and called from any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orvanta/clock.h"
#include "orvanta/credential_vault.h"
#include "orvanta/identity.h"

struct stat;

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

// The largest identity file that is read or written. A stored identity is a few hundred bytes
// (two texts from the node service, 64 hex digits, a user name); 64 KiB leaves room for any
// token length and any escaping the service may bring, while a file that is not an identity costs
// one stat and no read. A larger file is not an identity.
inline constexpr std::size_t kMaxIdentityFileBytes = 64 * 1024;

struct FileIdentityStoreOptions {
  // Unix milliseconds; tells whether the file's last change lies far enough back for its answer to
  // be kept. `now_ms` when empty.
  ClockFn clock;
  // Receives one line for the log whenever the store changes something on disk by itself (a
  // leftover temporary file removed, the file's mode tightened) or cannot make a save durable.
  // Called on the thread of the operation; nothing is told when empty.
  std::function<void(std::string_view line)> notice;
};

// The identity as the compact JSON text in one file, normally "identity.json" in the data
// directory. A save writes the temporary file beside it (same path, extension "tmp"), then renames
// it over the identity file in one step, so a concurrent `load` reads the old or the new identity,
// never a mixture. The file holds the node's secret key: the identity and temporary files are
// created with mode 0600, and directories that `save` has to create with mode 0700.
//
// The answer of the last read is kept with the file's device, inode, size, modification and
// change times, and returned while a stat of the path shows all of them unchanged; a save or a
// removal through the store drops it. An answer is kept only when the file changed more than
// kSettleMs before it was read, so a change within the same time-stamp step cannot hide behind it.
// The kept answer is guarded by a mutex of the store; no lock is held over the file's read.
class FileIdentityStore final : public IdentityStore {
 public:
  // The coarsest time-stamp step among the file systems Linux mounts (FAT's two seconds).
  static constexpr std::uint64_t kSettleMs = 2000;

  // Removes the temporary file of a save that never finished (a crash or a power loss between
  // writing and renaming): it holds a seed and a live token, and no `load` ever reads it. So the
  // store is built once at start-up, before anything saves, and is the only one on its path.
  explicit FileIdentityStore(std::filesystem::path path, FileIdentityStoreOptions options = {});

  const std::filesystem::path& path() const { return path_; }
  // The temporary file of `save`: path() with its extension replaced by "tmp".
  std::filesystem::path temporary_path() const;

  // None unless path() is a regular file of at most kMaxIdentityFileBytes that reads whole, is
  // valid UTF-8 and holds an identity; a symbolic link at path() is read through. An identity file
  // of this process's user that others may read or write loses the group's and others' bits (the
  // owner's stay as they are), and the notice says so; a link and its target are never changed,
  // nor is a file that holds no identity.
  std::optional<Identity> load() const override;
  // Refuses an identity whose text exceeds kMaxIdentityFileBytes without writing anything.
  // Creates missing directories, writes and syncs the temporary file, renames it over path() and
  // syncs the directory, so a saved identity survives a power loss. A failure returns the error
  // of the step that failed; a partly written temporary file may remain, the identity file is
  // never partly written. The rename is the save: a directory that cannot be synced after it is
  // told through the notice, not returned.
  std::expected<void, IoError> save(const Identity& identity) const override;
  // Deletes path() and the temporary file; a missing file (or missing directory on the way)
  // counts as success. Both are tried; the first failure is returned.
  std::expected<void, IoError> remove() const override;

 private:
  // What a stat tells of the file; equal stamps mean an unchanged file.
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  struct KeptAnswer {
    FileStamp stamp;
    std::optional<Identity> identity;
  };
  struct FileRead;

  static FileStamp stamp_of(const struct ::stat& st);
  FileRead read_file() const;
  void keep(std::optional<KeptAnswer> answer) const;
  void tell(std::string_view line) const;

  std::filesystem::path path_;
  FileIdentityStoreOptions options_;
  mutable std::mutex kept_mutex_;
  mutable std::optional<KeptAnswer> kept_;  // guarded by kept_mutex_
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
