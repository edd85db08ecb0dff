#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

#include "orvanta/identity_store.h"
#include "orvanta/utf8.h"

namespace orvanta {
namespace {

IoError errno_error(std::string_view step, int error) {
  const std::error_code code(error, std::generic_category());
  return IoError{.code = code, .text = fmt::format("{}: {}", step, code.message())};
}

// Creates `dir` and every missing ancestor with mode 0700; directories that exist are left as
// they are. The identity file holds a secret key, so nobody else may list or enter what we make.
std::expected<void, IoError> create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(errno_error("create directory", ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(errno_error("create directory", errno));
  if (dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path()); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_error("create directory", errno));
  }
  return {};
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("write temporary file", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_error("create temporary file", errno));
  // A temporary file left behind with wider permissions keeps them through O_TRUNC.
  std::expected<void, IoError> result;
  if (::fchmod(fd, 0600) != 0) {
    result = std::unexpected(errno_error("restrict temporary file", errno));
  } else {
    result = write_all(fd, bytes);
  }
  // Synced before the rename so that a crash cannot publish an empty or partial identity file.
  if (result && ::fsync(fd) != 0)
    result = std::unexpected(errno_error("sync temporary file", errno));
  if (::close(fd) != 0 && result)
    result = std::unexpected(errno_error("close temporary file", errno));
  return result;
}

// Syncs the directory `dir` ("." when empty), so that a rename inside it survives a power loss.
std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) {
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error("open directory", errno));
  std::expected<void, IoError> result;
  // A file system that cannot sync a directory (EINVAL) orders its renames itself.
  if (::fsync(fd) != 0 && errno != EINVAL)
    result = std::unexpected(errno_error("sync directory", errno));
  ::close(fd);
  return result;
}

std::expected<void, IoError> unlink_if_present(const std::filesystem::path& path,
                                               std::string_view step) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errno_error(step, errno));
  return {};
}

// Closes the descriptor when the read ends, whichever way.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to `limit` + 1 bytes of `fd`, or none when a read fails.
std::optional<std::string> read_at_most(int fd, std::size_t limit, std::size_t expected) {
  std::string content;
  content.reserve(std::min(expected, limit));
  char buffer[4096];
  while (content.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// Takes from the open identity file what its mode gives the group and others, and says what
// became of it. Only that goes: a file the person made read-only for the owner stays so.
std::string narrow(int fd, const std::filesystem::path& path, mode_t mode) {
  const mode_t narrowed = mode & ~mode_t{077};
  if (::fchmod(fd, narrowed) == 0) {
    return fmt::format("{} could be read or written by others (mode {:04o}); narrowed to {:04o}",
                       path.string(), mode, narrowed);
  }
  const std::error_code error(errno, std::generic_category());
  return fmt::format("{} could be read or written by others (mode {:04o}) and stays so: {}",
                     path.string(), mode, error.message());
}

void wipe(std::optional<Identity>& identity) {
  if (identity) sodium_memzero(identity->secret_key.data(), identity->secret_key.size());
}

}  // namespace

struct FileIdentityStore::FileRead {
  std::optional<Identity> identity;
  // Set when the file did not change while it was read: the stamp its answer belongs to.
  std::optional<FileStamp> stamp;
};

FileIdentityStore::FileIdentityStore(std::filesystem::path path, FileIdentityStoreOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  const std::filesystem::path tmp = temporary_path();
  if (::unlink(tmp.c_str()) == 0) {
    tell(fmt::format("removed {}, left by a save of the identity that never finished",
                     tmp.string()));
  } else if (const int error = errno; error != ENOENT) {
    // It stays until the next save overwrites it or a removal deletes it.
    tell(fmt::format("cannot remove {}, left by a save of the identity that never finished: {}",
                     tmp.string(), std::error_code(error, std::generic_category()).message()));
  }
}

std::filesystem::path FileIdentityStore::temporary_path() const {
  return std::filesystem::path(path_).replace_extension("tmp");
}

FileIdentityStore::FileStamp FileIdentityStore::stamp_of(const struct ::stat& st) {
  return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino),
                   .size = static_cast<std::int64_t>(st.st_size),
                   .modified_s = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                   .changed_s = static_cast<std::int64_t>(st.st_ctim.tv_sec),
                   .changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

void FileIdentityStore::tell(std::string_view line) const {
  if (options_.notice) options_.notice(line);
}

void FileIdentityStore::keep(std::optional<KeptAnswer> answer) const {
  std::lock_guard lock(kept_mutex_);
  // The kept identity is the one long-lived copy of the seed this store makes.
  if (kept_) wipe(kept_->identity);
  kept_ = std::move(answer);
}

FileIdentityStore::FileRead FileIdentityStore::read_file() const {
  // Non-blocking, so that a FIFO at the path cannot hold the caller in open(). A link is read
  // through, but never narrowed: its target may be any file of ours.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  bool linked = false;
  Fd fd(::open(path_.c_str(), kFlags | O_NOFOLLOW));
  if (fd.get() < 0 && errno == ELOOP) {
    linked = true;
    fd = Fd(::open(path_.c_str(), kFlags));
  }
  if (fd.get() < 0) return {};
  struct ::stat before {};
  if (::fstat(fd.get(), &before) != 0) return {};
  if (!S_ISREG(before.st_mode)) return {.identity = std::nullopt, .stamp = stamp_of(before)};

  if (before.st_size < 0 || static_cast<std::uint64_t>(before.st_size) > kMaxIdentityFileBytes)
    return {.identity = std::nullopt, .stamp = stamp_of(before)};
  const auto content =
      read_at_most(fd.get(), kMaxIdentityFileBytes, static_cast<std::size_t>(before.st_size));
  if (!content) return {};

  FileRead read;
  if (content->size() <= kMaxIdentityFileBytes && is_valid_utf8(*content)) {
    if (auto identity = Identity::from_json(*content)) read.identity = std::move(*identity);
  }
  struct ::stat after {};
  if (::fstat(fd.get(), &after) != 0) return read;
  const bool unchanged = stamp_of(after) == stamp_of(before);
  if (read.identity && !linked && (after.st_mode & 077) != 0 && after.st_uid == ::geteuid()) {
    tell(narrow(fd.get(), path_, after.st_mode & 07777));
    // The narrowing changed the file's change time; the answer belongs to the file as it is now.
    if (::fstat(fd.get(), &after) != 0) return read;
  }
  if (unchanged) read.stamp = stamp_of(after);
  return read;
}

std::optional<Identity> FileIdentityStore::load() const {
  struct ::stat st {};
  if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
  {
    std::lock_guard lock(kept_mutex_);
    if (kept_ && kept_->stamp == stamp_of(st)) return kept_->identity;
  }

  const std::uint64_t read_at = options_.clock ? options_.clock() : now_ms();
  FileRead read = read_file();
  // A later change gets a later change time only when this one lies more than one time-stamp
  // step before the read; until then the file is read again each time.
  if (read.stamp && whole_ms(read.stamp->changed_s, read.stamp->changed_ns) + kSettleMs < read_at) {
    keep(KeptAnswer{.stamp = *read.stamp, .identity = read.identity});
  }
  return std::move(read.identity);
}

std::expected<void, IoError> FileIdentityStore::save(const Identity& identity) const {
  const std::string text = identity.to_json();
  if (text.size() > kMaxIdentityFileBytes) {
    return std::unexpected(IoError{.code = std::make_error_code(std::errc::file_too_large),
                                   .text = fmt::format("identity too large: {} bytes, at most {}",
                                                       text.size(), kMaxIdentityFileBytes)});
  }
  keep(std::nullopt);
  const std::filesystem::path dir = path_.parent_path();
  auto saved = [&]() -> std::expected<void, IoError> {
    if (auto dirs = create_private_directories(dir); !dirs) return dirs;
    const std::filesystem::path tmp = temporary_path();
    if (auto written = write_private_file(tmp, text); !written) return written;
    if (::rename(tmp.c_str(), path_.c_str()) != 0)
      return std::unexpected(errno_error("rename temporary file", errno));
    return {};
  }();
  keep(std::nullopt);
  if (!saved) return saved;
  if (auto synced = sync_directory(dir); !synced)
    tell(fmt::format("identity saved, but it may not survive a power loss: {}",
                     synced.error().text));
  return {};
}

std::expected<void, IoError> FileIdentityStore::remove() const {
  keep(std::nullopt);
  auto identity = unlink_if_present(path_, "delete identity file");
  auto leftover = unlink_if_present(temporary_path(), "delete temporary file");
  keep(std::nullopt);
  if (!identity) return identity;
  return leftover;
}

}  // namespace orvanta
