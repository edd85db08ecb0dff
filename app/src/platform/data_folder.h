// The data folder on the file system: created private to the user, tightened where it is the
// program's own, and locked so that one node at a time works on it.
//
// Plain file-system calls on the calling thread; no state is kept between calls.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvanta {

// Creates `dir` and every missing parent with mode 0700 (less what the umask takes away). A
// folder that exists already is left as it is. True when `dir` itself was created now.
std::expected<bool, std::error_code> create_private_folder(const std::filesystem::path& dir);

// Takes group and other permissions off `dir` when the calling user owns it. A symbolic link is
// not followed: a folder reached through one was put there on purpose and is left alone. The
// mode before the change when something changed; none when nothing did.
std::expected<std::optional<mode_t>, std::error_code> tighten_own_folder(
    const std::filesystem::path& dir);

// The permission bits of `dir` (following links); none when it cannot be read.
std::optional<mode_t> folder_mode(const std::filesystem::path& dir);

// The file in the data folder whose lock marks the folder as in use.
inline constexpr const char* kDataFolderLockName = "orvanta.lock";

// An exclusive advisory lock (flock) on the data folder's lock file, held while the object
// lives. The descriptor is closed on exec, so nothing the program starts keeps the lock after it.
struct DataFolderLockError;

class DataFolderLock {
 public:
  DataFolderLock() = default;
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  bool held() const { return fd_ >= 0; }

 private:
  friend std::expected<DataFolderLock, DataFolderLockError> lock_data_folder(
      const std::filesystem::path& dir);
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct DataFolderLockError {
  bool held_elsewhere = false;  // another open of the lock file holds it: a node runs there
  std::error_code code;         // otherwise: why the lock file could not be opened or locked
};

// Takes the lock of `dir` without waiting. The lock file is created (mode 0600) when missing; in
// a folder that refuses the creation an existing lock file is locked read-only.
std::expected<DataFolderLock, DataFolderLockError> lock_data_folder(
    const std::filesystem::path& dir);

}  // namespace orvanta
