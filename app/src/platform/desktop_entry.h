// The desktop entry of start at login (XDG autostart): its command line (Exec) and its enabled
// state (`Hidden`, `X-GNOME-Autostart-enabled`), read and changed in place so that every other
// key, comment and translation of an existing entry stays. Plain values; any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GKeyFile GKeyFile;

namespace orvanta {

class DesktopEntry {
 public:
  // An empty entry.
  DesktopEntry();
  // The entry of a file's text; none when the text is no key file.
  static std::optional<DesktopEntry> parse(std::string_view text);

  // Exec of [Desktop Entry]: none when absent, an error when present but not UTF-8 text.
  std::expected<std::optional<std::string>, std::string> exec() const;
  void set_exec(std::string_view command_line);

  // False when `Hidden` is true or `X-GNOME-Autostart-enabled` is false; a value that is no
  // boolean counts as enabled, as the desktop session reads it.
  bool is_enabled() const;
  // Switches the entry on: `Hidden` goes, and `X-GNOME-Autostart-enabled` becomes true where the
  // entry has that key.
  void set_enabled();
  // Switches the entry off for the session: `Hidden` true.
  void set_hidden();

  // Sets `Type` and `Name` where the entry has none.
  void set_identity(std::string_view name);

  std::string to_text() const;

 private:
  struct Free {
    void operator()(GKeyFile* file) const;
  };
  std::unique_ptr<GKeyFile, Free> file_;
};

// The Exec value that starts `program_path` hidden: the path between double quotes (with ", `, $
// and \ escaped by a backslash, and % doubled) followed by " --hidden".
std::string hidden_start_command_line(std::string_view program_path);

}  // namespace orvanta
