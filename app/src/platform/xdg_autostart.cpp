/*
 * Turns start at login into reads and writes of one desktop entry. The environment and
 * /proc/self/exe are resolved once into options; the entry object then works from these and
 * reaches the disk through the file interface they carry. Each operation reads the files anew, so
 * a change made by the desktop's own settings is seen at the next call. Changing an entry means
 * reading it, altering the parsed form and writing the whole text back. Failures on an entry
 * travel up as text that names its path.
 */
#include "xdg_autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "data_folder.h"
#include "desktop_entry.h"
#include "orvanta/utf8.h"

namespace orvanta {
namespace {

// Take this before any clean-up call: close and unlink may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class RealAutostartFiles final : public AutostartFiles {
 public:
  std::expected<std::optional<std::string>, std::error_code> read(
      const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // ENOTDIR means that a parent on the path is a plain file. Both cases count as absence, so a
      // lookup goes on to the next folder instead of failing.
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return std::unexpected(last_error());
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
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
    if (auto made = create_private_folder(path.parent_path()); !made) {
      return std::unexpected(made.error());
    }
    // A dot file beside the entry (the session reads only names ending in ".desktop"), new each
    // time: one left behind by a crash, or a link someone put in its place, is never written
    // through.
    std::filesystem::path temporary;
    std::random_device random;
    int fd = -1;
    // Only a name already taken leads to another try; any other error returns at once. After 16
    // collisions errno still holds EEXIST, which the check below the loop reports.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
      temporary =
          path.parent_path() / fmt::format(".{}.{:08x}.tmp", path.filename().string(), random());
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) return std::unexpected(last_error());
    }
    if (fd < 0) return std::unexpected(last_error());
    std::size_t written = 0;
    // write may take fewer bytes than offered: if it takes 4096 of 5000, the next round offers 904
    // from offset 4096. Empty input skips the loop and gives an empty file.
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
    // The data must reach the disk before the rename does, or a power loss could leave the entry's
    // name on an empty or partial file.
    if (::fsync(fd) != 0) {
      const auto failed = last_error();
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(failed);
    }
    // close can still report a delayed write error, so the old entry stays unless it succeeds. It
    // is not retried, because Linux has released the descriptor even then.
    if (::close(fd) != 0) {
      const auto failed = last_error();
      ::unlink(temporary.c_str());
      return std::unexpected(failed);
    }
    // Both names lie in the same folder, hence on one file system, as an atomic rename requires.
    // If the entry itself is a symbolic link, the link is replaced and its target stays untouched.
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

std::string describe(const std::filesystem::path& path, std::string_view why) {
  return fmt::format("Autostart-Eintrag {}: {}", path.string(), why);
}

std::string io_failure(const std::filesystem::path& path, std::error_code code) {
  return describe(path, code.message());
}

// An entry's state as the session reads it: on with an Exec value and no switch set off.
std::expected<bool, std::string> starts(const std::filesystem::path& path, std::string_view text) {
  auto entry = DesktopEntry::parse(text);
  if (!entry) return std::unexpected(describe(path, "kein Desktop-Eintrag"));
  // Two layers: a failure in the outer one is reported, while an empty inner one means there is no
  // Exec value and counts as off.
  auto exec = entry->exec();
  if (!exec) return std::unexpected(describe(path, exec.error()));
  return exec->has_value() && entry->is_enabled();
}

// The user's entry as it stands, to be changed in place; a file that is no desktop entry holds
// nothing worth keeping and is replaced.
std::expected<DesktopEntry, std::string> user_entry_base(AutostartFiles& files,
                                                         const std::filesystem::path& path) {
  // A read failure ends here, so an entry that exists but cannot be read is not replaced by a
  // fresh one. Only a missing or unparsable file leads to an empty base.
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected(io_failure(path, bytes.error()));
  std::optional<DesktopEntry> existing = *bytes ? DesktopEntry::parse(**bytes) : std::nullopt;
  DesktopEntry entry = existing ? std::move(*existing) : DesktopEntry();
  entry.set_identity(kAutostartEntryName);
  return entry;
}

std::expected<void, std::string> write_entry(AutostartFiles& files,
                                             const std::filesystem::path& path,
                                             const DesktopEntry& entry) {
  if (auto written = files.write(path, entry.to_text()); !written) {
    return std::unexpected(io_failure(path, written.error()));
  }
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
  // The object holds no state, so sharing one instance is enough; it is built on the first call
  // and outlives the options that point to it.
  static RealAutostartFiles files;
  return files;
}

std::string installed_program_path(std::string_view exe_target, const char* appimage) {
  // A relative or empty value is ignored. Otherwise the link target counts: "/opt/a/prog
  // (deleted)" gives "/opt/a/prog".
  if (appimage != nullptr && appimage[0] == '/') return appimage;
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe_target.ends_with(kDeleted)) exe_target.remove_suffix(kDeleted.size());
  return std::string(exe_target);
}

std::expected<XdgAutostartOptions, std::string> default_xdg_autostart_options() {
  XdgAutostartOptions options;
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) {
    std::string_view rest = dirs;
    while (!rest.empty()) {
      // Without a further colon, substr takes all that is left and the loop ends.
      // "/etc/xdg:rel:/opt/x" yields /etc/xdg/autostart and /opt/x/autostart, in that order.
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // Relative entries are invalid by the base-directory rules and are passed over.
      if (!dir.empty() && dir.front() == '/') {
        options.system_dirs.push_back(std::filesystem::path(dir) / "autostart");
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // Covers an unset variable, an empty one and one that holds relative entries only.
  if (options.system_dirs.empty()) options.system_dirs.push_back("/etc/xdg/autostart");

  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      // The account database answers when HOME is unset or relative. The result points into
      // getpwuid's static storage, so it is copied into a path below before anything else can
      // reuse it.
      const passwd* user = ::getpwuid(::getuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return std::unexpected("Kein Home-Verzeichnis");
    config = std::filesystem::path(home) / ".config";
  }
  options.user_dir = config / "autostart";

  const char* appimage = std::getenv("APPIMAGE");
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // A failed link read matters only without an absolute APPIMAGE; with one, the empty target is
  // never looked at.
  if (error && (appimage == nullptr || appimage[0] != '/')) {
    return std::unexpected(fmt::format("Programmpfad: {}", error.message()));
  }
  options.program_path = installed_program_path(program.native(), appimage);
  return options;
}

XdgAutostartEntry::XdgAutostartEntry(XdgAutostartOptions options) : options_(std::move(options)) {}

std::filesystem::path XdgAutostartEntry::entry_in(const std::filesystem::path& dir) const {
  return dir / (std::string(kAutostartEntryName) + ".desktop");
}

// The path travels with the text so that a parse error can name the file it came from.
struct XdgAutostartEntry::Found {
  std::filesystem::path path;
  std::string text;
};

std::expected<std::optional<XdgAutostartEntry::Found>, std::string>
XdgAutostartEntry::system_entry() const {
  for (const auto& dir : options_.system_dirs) {
    const auto path = entry_in(dir);
    auto bytes = options_.files->read(path);
    // An unreadable entry stops the search: going on would let a less important folder answer for
    // it.
    if (!bytes) return std::unexpected(io_failure(path, bytes.error()));
    if (*bytes) return Found{path, std::move(**bytes)};
  }
  return std::nullopt;
}

std::expected<bool, std::string> XdgAutostartEntry::is_enabled() {
  const auto user = entry_in(options_.user_dir);
  auto bytes = options_.files->read(user);
  if (!bytes) return std::unexpected(io_failure(user, bytes.error()));
  // The user's file replaces the system's whole, whatever it says.
  if (*bytes) return starts(user, **bytes);
  auto system = system_entry();
  if (!system) return std::unexpected(std::move(system.error()));
  if (!*system) return false;
  return starts((*system)->path, (*system)->text);
}

std::expected<void, std::string> XdgAutostartEntry::enable() {
  // A Linux path may hold any bytes, but a desktop entry is UTF-8 text. Checked first, so a
  // refusal leaves the files untouched.
  if (!is_valid_utf8(options_.program_path)) {
    return std::unexpected(std::string("Programmpfad ist kein UTF-8"));
  }
  const auto user = entry_in(options_.user_dir);
  auto entry = user_entry_base(*options_.files, user);
  if (!entry) return std::unexpected(std::move(entry.error()));
  entry->set_exec(hidden_start_command_line(options_.program_path));
  entry->set_enabled();
  return write_entry(*options_.files, user, *entry);
}

std::expected<void, std::string> XdgAutostartEntry::disable() {
  // Looked up before anything changes, since it decides between removing and hiding; if the lookup
  // fails, the user's entry stays as it was.
  auto system = system_entry();
  if (!system) return std::unexpected(std::move(system.error()));
  const auto user = entry_in(options_.user_dir);
  if (!*system) {
    if (auto removed = options_.files->remove(user); !removed) {
      return std::unexpected(io_failure(user, removed.error()));
    }
    return {};
  }
  auto entry = user_entry_base(*options_.files, user);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Needed even when the user had no file: the base is then a new entry, and writing it masks the
  // system's, which would otherwise take effect.
  entry->set_hidden();
  return write_entry(*options_.files, user, *entry);
}

}  // namespace orvanta
