// Start at login for an installation that is not a package, on XDG autostart as the desktop
// session reads it.
//
// The entry is the desktop entry "Orvanta.desktop". The session starts what the effective entry
// says: the user's ($XDG_CONFIG_HOME/autostart) when that file exists, else the first system
// folder's that has one ($XDG_CONFIG_DIRS/autostart in order, /etc/xdg/autostart by default).
// The system folders are only ever read: what is written there reaches every account.
//
//  - is_enabled: on when the effective entry has an Exec value (whatever program it names) and
//    is neither `Hidden=true` nor `X-GNOME-Autostart-enabled=false`.
//  - enable: writes the user's entry with the start command as Exec, without `Hidden`, and with
//    `X-GNOME-Autostart-enabled` true where the entry records it; every other key of an existing
//    user entry stays.
//  - disable: where a system entry exists, writes the user's entry with `Hidden=true`, which is
//    the one way to switch a system entry off for one account; otherwise removes the user's entry.
//    A missing entry counts as removed.
//
// Entries are written through a new file beside the entry (created exclusively, never through a
// link, mode 0644 less the umask) that is renamed over it, so the session never reads half an
// entry. The calls are short file operations on the calling thread; one object may be used from
// one thread at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "autostart_entry.h"

namespace orvanta {

// The file operations of the autostart layer, so that tests can make them fail and see what is
// written where.
class AutostartFiles {
 public:
  virtual ~AutostartFiles() = default;
  // The file's bytes; none when it, or a folder on its path, does not exist.
  virtual std::expected<std::optional<std::string>, std::error_code> read(
      const std::filesystem::path& path) = 0;
  // Creates the missing folders (0700) and replaces the file by one rename of a file written
  // beside it.
  virtual std::expected<void, std::error_code> write(const std::filesystem::path& path,
                                                     std::string_view bytes) = 0;
  // Removes the file; a missing one counts as removed.
  virtual std::expected<void, std::error_code> remove(const std::filesystem::path& path) = 0;
};

// The file system itself. Safe to share.
AutostartFiles& real_autostart_files();

inline constexpr std::string_view kAutostartEntryName = "Orvanta";

struct XdgAutostartOptions {
  // The system's autostart folders, the most important first; read, never written.
  std::vector<std::filesystem::path> system_dirs;
  std::filesystem::path user_dir;
  std::string program_path;  // the installed program, UTF-8
  AutostartFiles* files = &real_autostart_files();
};

// The path a start at login should run: $APPIMAGE when it is set (the running file is then a
// mount that ends with the process), else the target of /proc/self/exe without the " (deleted)"
// the kernel adds once an upgrade has replaced the file at that path.
std::string installed_program_path(std::string_view exe_target, const char* appimage);

// The autostart folders of each absolute entry of $XDG_CONFIG_DIRS in order (/etc/xdg when it
// names none), $XDG_CONFIG_HOME/autostart ($HOME/.config/autostart when that is unset or not
// absolute) and the installed program; an error when the home folder or the program's own path
// cannot be found.
std::expected<XdgAutostartOptions, std::string> default_xdg_autostart_options();

// The entry of this process on its default folders; when those cannot be found, an entry whose
// every operation fails with the reason.
std::unique_ptr<AutostartEntry> make_autostart_entry();

class XdgAutostartEntry final : public AutostartEntry {
 public:
  explicit XdgAutostartEntry(XdgAutostartOptions options);

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

 private:
  std::filesystem::path entry_in(const std::filesystem::path& dir) const;
  // The first system entry's file and text; none when no system folder has one.
  struct Found;
  std::expected<std::optional<Found>, std::string> system_entry() const;

  XdgAutostartOptions options_;
};

}  // namespace orvanta
