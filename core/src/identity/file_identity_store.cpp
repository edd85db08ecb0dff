#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

FileIdentityStore::FileIdentityStore(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path FileIdentityStore::temporary_path() const {
  return std::filesystem::path(path_).replace_extension("tmp");
}

std::optional<Identity> FileIdentityStore::load() const {
  const auto content = read_whole_file(path_);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  auto identity = Identity::from_json(*content);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

std::expected<void, IoError> FileIdentityStore::save(const Identity& identity) const {
  if (auto dirs = create_private_directories(path_.parent_path()); !dirs) return dirs;
  const std::string text = identity.to_json();
  const std::filesystem::path tmp = temporary_path();
  if (auto written = write_private_file(tmp, text); !written) return written;
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    return std::unexpected(errno_error("rename temporary file", errno));
  }
  return {};
}

std::expected<void, IoError> FileIdentityStore::remove() const {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(errno_error("delete identity file", errno));
  }
  return {};
}

}  // namespace orvanta
