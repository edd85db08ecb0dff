// Start at login for an installation that is not a package, on XDG autostart.
//
// Two folders play the parts of two hives: the system's autostart folder (normally
// /etc/xdg/autostart, the local machine's) and the user's ($XDG_CONFIG_HOME/autostart, the current
// user's). In each, the entry is the desktop entry "Orvanta.desktop"; its Exec value (the quoted
// program path and "--hidden") is the start command, and its enabled state (`Hidden`,
// `X-GNOME-Autostart-enabled`) is the approval that the desktop session's start-up settings keep
// for it, as the user's copy of an entry overrides the system's.
//
//  - enable: writes the entry's Exec in the system folder, or in the user's when the system
//    folder refuses the write (EACCES, EPERM, EROFS); an entry that already records an enabled
//    state gets it set to on, one that records none is left without.
//  - disable: removes the Exec value in both folders (a refusal of the system folder is passed
//    over) and leaves any recorded enabled state behind; an entry that keeps nothing else is
//    removed whole. A missing entry counts as removed.
//  - is_enabled: on when either folder's entry has an Exec value (whatever program it names) and
//    neither folder's entry records the state off.
//
// The calls are short file operations on the calling thread; one object may be used from one
// thread at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "autostart_entry.h"

namespace orvanta {

// The file operations of the autostart layer, so that tests can refuse them the way a system
// folder does for a user.
class AutostartFiles {
 public:
  virtual ~AutostartFiles() = default;
  // The file's bytes; none when it, or a folder on its path, does not exist.
  virtual std::expected<std::optional<std::string>, std::error_code> read(
      const std::filesystem::path& path) = 0;
  // Creates the missing folders and replaces the file by one rename of a file written beside it.
  virtual std::expected<void, std::error_code> write(const std::filesystem::path& path,
                                                     std::string_view bytes) = 0;
  // Removes the file; a missing one counts as removed.
  virtual std::expected<void, std::error_code> remove(const std::filesystem::path& path) = 0;
};

// The file system itself. Safe to share.
AutostartFiles& real_autostart_files();

inline constexpr std::string_view kAutostartEntryName = "Orvanta";

struct XdgAutostartOptions {
  std::filesystem::path system_dir;
  std::filesystem::path user_dir;
  std::string program_path;  // the running program, UTF-8
  AutostartFiles* files = &real_autostart_files();
};

// /etc/xdg/autostart, $XDG_CONFIG_HOME/autostart ($HOME/.config/autostart when that is unset or
// not absolute) and the running program; an error when the home folder or the program's own path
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

  XdgAutostartOptions options_;
};

}  // namespace orvanta
