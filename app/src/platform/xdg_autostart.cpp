#include "xdg_autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "desktop_entry.h"
#include "orvanta/utf8.h"

namespace orvanta {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class RealAutostartFiles final : public AutostartFiles {
 public:
  std::expected<std::optional<std::string>, std::error_code> read(
      const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return std::unexpected(last_error());
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        const auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
  }

  std::expected<void, std::error_code> write(const std::filesystem::path& path,
                                             std::string_view bytes) override {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error);
    // A dot file beside the entry: the session reads only names ending in ".desktop".
    const std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        const auto failed = last_error();
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(failed);
      }
      written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      const auto failed = last_error();
      ::unlink(temporary.c_str());
      return std::unexpected(failed);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const auto failed = last_error();
      ::unlink(temporary.c_str());
      return std::unexpected(failed);
    }
    return {};
  }

  std::expected<void, std::error_code> remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(last_error());
  }
};

// What a user meets in the system folder: the write is not theirs to make.
bool is_access_denied(std::error_code error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

struct HiveError {
  std::error_code code;  // empty for an entry that is not a desktop entry
  std::string text;
};

std::string describe(const std::filesystem::path& path, std::string_view why) {
  return fmt::format("Autostart-Eintrag {}: {}", path.string(), why);
}

HiveError io_failure(const std::filesystem::path& path, std::error_code code) {
  return HiveError{code, describe(path, code.message())};
}

// The entry of one folder: none when there is no file.
std::expected<std::optional<DesktopEntry>, HiveError> read_entry(
    AutostartFiles& files, const std::filesystem::path& path) {
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected(io_failure(path, bytes.error()));
  if (!*bytes) return std::nullopt;
  auto entry = DesktopEntry::parse(**bytes);
  if (!entry) return std::unexpected(HiveError{{}, describe(path, "kein Desktop-Eintrag")});
  return std::move(*entry);
}

std::expected<void, HiveError> enable_in(AutostartFiles& files, const std::filesystem::path& path,
                                         const std::string& command_line) {
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected(io_failure(path, bytes.error()));
  // An existing file that is no desktop entry holds no state worth keeping: it is replaced.
  std::optional<DesktopEntry> existing = *bytes ? DesktopEntry::parse(**bytes) : std::nullopt;
  DesktopEntry entry = existing ? std::move(*existing) : DesktopEntry();
  entry.set_identity(kAutostartEntryName);
  entry.set_exec(command_line);
  if (entry.has_enabled_state()) entry.set_enabled();
  if (auto written = files.write(path, entry.to_text()); !written) {
    return std::unexpected(io_failure(path, written.error()));
  }
  return {};
}

std::expected<void, HiveError> disable_in(AutostartFiles& files,
                                          const std::filesystem::path& path) {
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected(io_failure(path, bytes.error()));
  if (!*bytes) return {};
  auto entry = DesktopEntry::parse(**bytes);
  std::expected<void, std::error_code> done;
  if (entry && entry->has_enabled_state()) {
    auto exec = entry->exec();
    if (exec && !*exec) return {};
    entry->remove_exec();
    done = files.write(path, entry->to_text());
  } else {
    done = files.remove(path);
  }
  if (!done) return std::unexpected(io_failure(path, done.error()));
  return {};
}

// Stands in when the folders of this process cannot be found.
class UnavailableAutostartEntry final : public AutostartEntry {
 public:
  explicit UnavailableAutostartEntry(std::string reason) : reason_(std::move(reason)) {}
  std::expected<bool, std::string> is_enabled() override { return std::unexpected(reason_); }
  std::expected<void, std::string> enable() override { return std::unexpected(reason_); }
  std::expected<void, std::string> disable() override { return std::unexpected(reason_); }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<AutostartEntry> make_autostart_entry() {
  auto options = default_xdg_autostart_options();
  if (!options) return std::make_unique<UnavailableAutostartEntry>(std::move(options.error()));
  return std::make_unique<XdgAutostartEntry>(std::move(*options));
}

AutostartFiles& real_autostart_files() {
  static RealAutostartFiles files;
  return files;
}

std::expected<XdgAutostartOptions, std::string> default_xdg_autostart_options() {
  XdgAutostartOptions options;
  options.system_dir = "/etc/xdg/autostart";

  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* user = ::getpwuid(::getuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return std::unexpected("Kein Home-Verzeichnis");
    config = std::filesystem::path(home) / ".config";
  }
  options.user_dir = config / "autostart";

  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(fmt::format("Programmpfad: {}", error.message()));
  options.program_path = program.string();
  return options;
}

XdgAutostartEntry::XdgAutostartEntry(XdgAutostartOptions options) : options_(std::move(options)) {}

std::filesystem::path XdgAutostartEntry::entry_in(const std::filesystem::path& dir) const {
  return dir / (std::string(kAutostartEntryName) + ".desktop");
}

std::expected<bool, std::string> XdgAutostartEntry::is_enabled() {
  AutostartFiles& files = *options_.files;
  bool present = false;
  for (const auto& dir : {options_.system_dir, options_.user_dir}) {
    auto entry = read_entry(files, entry_in(dir));
    if (!entry) return std::unexpected(std::move(entry.error().text));
    if (!*entry) continue;
    auto exec = (*entry)->exec();
    if (!exec) return std::unexpected(describe(entry_in(dir), exec.error()));
    if (*exec) {
      present = true;
      break;
    }
  }
  if (!present) return false;
  for (const auto& dir : {options_.system_dir, options_.user_dir}) {
    auto entry = read_entry(files, entry_in(dir));
    if (!entry) return std::unexpected(std::move(entry.error().text));
    if (*entry && !(*entry)->is_enabled()) return false;
  }
  return true;
}

std::expected<void, std::string> XdgAutostartEntry::enable() {
  if (!is_valid_utf8(options_.program_path)) {
    return std::unexpected(std::string("Programmpfad ist kein UTF-8"));
  }
  const std::string command_line = hidden_start_command_line(options_.program_path);
  auto done = enable_in(*options_.files, entry_in(options_.system_dir), command_line);
  if (!done && is_access_denied(done.error().code)) {
    done = enable_in(*options_.files, entry_in(options_.user_dir), command_line);
  }
  if (!done) return std::unexpected(std::move(done.error().text));
  return {};
}

std::expected<void, std::string> XdgAutostartEntry::disable() {
  if (auto done = disable_in(*options_.files, entry_in(options_.system_dir));
      !done && !is_access_denied(done.error().code)) {
    return std::unexpected(std::move(done.error().text));
  }
  if (auto done = disable_in(*options_.files, entry_in(options_.user_dir)); !done) {
    return std::unexpected(std::move(done.error().text));
  }
  return {};
}

}  // namespace orvanta
