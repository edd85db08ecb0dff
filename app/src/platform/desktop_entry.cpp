/*
 * Wraps a GLib key file so that an autostart entry can be edited without losing what it already
 * holds. Text goes in through parse, the getters and setters work on the one [Desktop Entry]
 * group, and to_text writes the whole file back. Nothing here touches the disk. Escaping happens
 * in two layers: hidden_start_command_line quotes for Exec, and GLib adds the key file's own
 * escapes when the value is stored.
 */
#include "desktop_entry.h"

#include <glib.h>

namespace orvanta {
namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
constexpr const char* kExec = G_KEY_FILE_DESKTOP_KEY_EXEC;
constexpr const char* kHidden = G_KEY_FILE_DESKTOP_KEY_HIDDEN;
constexpr const char* kGnomeEnabled = "X-GNOME-Autostart-enabled";

// A boolean key's value; none when absent or not a boolean.
std::optional<bool> boolean_key(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value != FALSE;
}

}  // namespace

void DesktopEntry::Free::operator()(GKeyFile* file) const { g_key_file_free(file); }

DesktopEntry::DesktopEntry() : file_(g_key_file_new()) {}

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
  DesktopEntry entry;
  GError* error = nullptr;
  // Without these flags GLib would drop comments and the translations of other languages, and
  // to_text would write the entry back without them.
  const auto flags =
      static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (!g_key_file_load_from_data(entry.file_.get(), text.data(), text.size(), flags, &error)) {
    g_error_free(error);
    return std::nullopt;
  }
  return entry;
}

std::expected<std::optional<std::string>, std::string> DesktopEntry::exec() const {
  // Also false when the group itself is missing, so such an entry has no Exec rather than a faulty
  // one.
  if (!g_key_file_has_key(file_.get(), kGroup, kExec, nullptr)) return std::nullopt;
  GError* error = nullptr;
  gchar* value = g_key_file_get_string(file_.get(), kGroup, kExec, &error);
  if (value == nullptr) {
    std::string text = error != nullptr ? error->message : "Exec";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  std::string out(value);
  g_free(value);
  return out;
}

void DesktopEntry::set_exec(std::string_view command_line) {
  g_key_file_set_string(file_.get(), kGroup, kExec, std::string(command_line).c_str());
}

bool DesktopEntry::is_enabled() const {
  // An absent or malformed key gives an empty optional, which differs from both true and false, so
  // neither comparison switches the entry off.
  return boolean_key(file_.get(), kHidden) != true &&
         boolean_key(file_.get(), kGnomeEnabled) != false;
}

void DesktopEntry::set_enabled() {
  g_key_file_remove_key(file_.get(), kGroup, kHidden, nullptr);
  // The GNOME key is corrected only where it exists, because is_enabled takes its absence as
  // enabled.
  if (g_key_file_has_key(file_.get(), kGroup, kGnomeEnabled, nullptr)) {
    g_key_file_set_boolean(file_.get(), kGroup, kGnomeEnabled, TRUE);
  }
}

// Leaves the GNOME key as it is: Hidden alone is enough for is_enabled to report false.
void DesktopEntry::set_hidden() { g_key_file_set_boolean(file_.get(), kGroup, kHidden, TRUE); }

void DesktopEntry::set_identity(std::string_view name) {
  if (!g_key_file_has_key(file_.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr)) {
    g_key_file_set_string(file_.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  }
  if (!g_key_file_has_key(file_.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr)) {
    g_key_file_set_string(file_.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME,
                          std::string(name).c_str());
  }
}

std::string DesktopEntry::to_text() const {
  gsize length = 0;
  gchar* data = g_key_file_to_data(file_.get(), &length, nullptr);
  std::string out(data, length);
  g_free(data);
  return out;
}

std::string hidden_start_command_line(std::string_view program_path) {
  std::string out = "\"";
  for (const char c : program_path) {
    // The path /opt/a$b/50% x becomes "/opt/a\$b/50%% x" --hidden. The quotes keep the space
    // inside one argument, and the doubled percent sign is not taken for an Exec field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += "\" --hidden";
  return out;
}

}  // namespace orvanta
