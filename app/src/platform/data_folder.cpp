#include "data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvanta {
namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<bool, std::error_code> create_private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) {
    if (is_folder(dir)) return false;
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  if (errno != ENOENT) return std::unexpected(errno_code());
  // A missing parent: make it first (private too, as the base-directory rules ask of a data
  // folder's parents), then try again.
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return std::unexpected(errno_code());
  if (auto made = create_private_folder(parent); !made) return std::unexpected(made.error());
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno == EEXIST && is_folder(dir)) return false;
  return std::unexpected(errno_code());
}

std::expected<std::optional<mode_t>, std::error_code> tighten_own_folder(
    const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link to a folder fails O_DIRECTORY with ENOTDIR under O_NOFOLLOW, a link to anything
    // else with ELOOP.
    if (errno == ELOOP || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(errno_code());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto error = errno_code();
    ::close(fd);
    return std::unexpected(error);
  }
  const mode_t mode = st.st_mode & 07777;
  if (st.st_uid != ::geteuid() || (mode & 077) == 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (::fchmod(fd, mode & ~mode_t{077}) != 0) {
    const auto error = errno_code();
    ::close(fd);
    return std::unexpected(error);
  }
  ::close(fd);
  return mode;
}

std::optional<mode_t> folder_mode(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<DataFolderLock, DataFolderLockError> lock_data_folder(
    const std::filesystem::path& dir) {
  // flock, not fcntl: its lock belongs to the open file, so two opens in one process exclude
  // each other as well, and closing some other descriptor of the file never drops it.
  const std::filesystem::path file = dir / kDataFolderLockName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    const auto refused = errno_code();
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // No lock file to fall back on: the folder's refusal is the reason.
    if (fd < 0 && errno == ENOENT) return std::unexpected(DataFolderLockError{.code = refused});
  }
  if (fd < 0) return std::unexpected(DataFolderLockError{.code = errno_code()});
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const DataFolderLockError error{.held_elsewhere = errno == EWOULDBLOCK, .code = errno_code()};
    ::close(fd);
    return std::unexpected(error);
  }
  return DataFolderLock(fd);
}

}  // namespace orvanta
