/*
 * Presents start at login inside a Flatpak sandbox as a package's start-up task. Reading and
 * changing take separate routes: the state comes from the desktop entry in the host's autostart
 * folder, while enabling and disabling go through the portal and never write that file.
 * FlatpakRuntime checks for the sandbox, derives the entry's name from the app id and hands both
 * routes to a PortalStartupTask.
 */
#include "flatpak_runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <glib.h>

#include "desktop_entry.h"
#include "xdg_autostart.h"

namespace orvanta {
namespace {

constexpr std::uint32_t kDisabled = 0;
constexpr std::uint32_t kDisabledByUser = 1;
constexpr std::uint32_t kEnabled = 2;

// The app id named in the sandbox's info file; none when the file holds none.
std::optional<std::string> app_id(const std::filesystem::path& info_file) {
  // A file that cannot be loaded, a missing key and an empty name all end as no id.
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> id;
  if (g_key_file_load_from_file(file, info_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* name = g_key_file_get_string(file, "Application", "name", nullptr)) {
      if (name[0] != '\0') id = name;
      g_free(name);
    }
  }
  g_key_file_free(file);
  return id;
}

// Holds copies of all it needs, so it can outlive the runtime that made it. The portal is created
// anew for each request, and both requests block until the desktop has answered.
class PortalStartupTask final : public StartupTask {
 public:
  PortalStartupTask(std::filesystem::path entry, std::vector<std::string> command_line,
                    std::function<std::unique_ptr<BackgroundPortal>()> portal)
      : entry_(std::move(entry)),
        command_line_(std::move(command_line)),
        portal_(std::move(portal)) {}

  std::expected<std::uint32_t, std::string> state() override {
    auto bytes = real_autostart_files().read(entry_);
    if (!bytes)
      return std::unexpected(fmt::format("{}: {}", entry_.string(), bytes.error().message()));
    // A successful read without content means that there is no entry, which is distinct from a
    // failed read.
    if (!*bytes) return kDisabled;
    const auto entry = DesktopEntry::parse(**bytes);
    if (!entry) return std::unexpected(fmt::format("{}: kein Desktop-Eintrag", entry_.string()));
    return entry->is_enabled() ? kEnabled : kDisabledByUser;
  }

  std::expected<std::uint32_t, std::string> request_enable() override {
    const auto answer = portal_()->request_background(true, command_line_);
    if (!answer) return std::unexpected(answer.error());
    switch (answer->response) {
      case 0:
        // Response 0 says only that the request went through; the desktop can still report
        // autostart as off, and that counts as the user's choice.
        return answer->autostart ? kEnabled : kDisabledByUser;
      case 1:
        return kDisabledByUser;
      default:
        return std::unexpected(refused(answer->response));
    }
  }

  std::expected<void, std::string> disable() override {
    const auto answer = portal_()->request_background(false, command_line_);
    if (!answer) return std::unexpected(answer.error());
    // Here a cancelled dialog (1) is an error too, unlike in request_enable.
    if (answer->response != 0) return std::unexpected(refused(answer->response));
    return {};
  }

 private:
  static std::string refused(std::uint32_t response) {
    return fmt::format("Das Portal hat die Anfrage nicht ausgeführt (0x{:08X})", response);
  }

  std::filesystem::path entry_;
  std::vector<std::string> command_line_;
  std::function<std::unique_ptr<BackgroundPortal>()> portal_;
};

// The kernel ends each argument with a NUL. For "a\0--hidden\0" (11 bytes) the first ends at 1 and
// the second runs from 2 to 10; then the position is 11 and the loop stops. A last argument
// without its NUL ends at the size instead, and empty arguments are kept.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

FlatpakOptions default_flatpak_options() {
  FlatpakOptions options;
  // A missing or relative HOME leaves the folder empty, which get_startup_task reports as an
  // error.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    options.host_autostart_dir = std::filesystem::path(home) / ".config" / "autostart";
  }
  // With an error code passed in, a failed read yields an empty path instead of an exception.
  std::error_code error;
  options.program_path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  options.arguments = own_arguments();
  return options;
}

std::unique_ptr<PackageRuntime> make_package_runtime() {
  return std::make_unique<FlatpakRuntime>(default_flatpak_options());
}

FlatpakRuntime::FlatpakRuntime(FlatpakOptions options) : options_(std::move(options)) {}

bool FlatpakRuntime::has_package_identity() {
  struct stat info {};
  return ::stat(options_.info_file.c_str(), &info) == 0;
}

bool FlatpakRuntime::is_startup_task_activation() {
  // The argument alone proves nothing, since anyone can pass "--hidden" outside a sandbox.
  if (!has_package_identity()) return false;
  return std::ranges::find(options_.arguments, "--hidden") != options_.arguments.end();
}

std::expected<std::unique_ptr<StartupTask>, std::string> FlatpakRuntime::get_startup_task() {
  if (!has_package_identity()) return std::unexpected(std::string("Kein Flatpak-Paket"));
  const auto id = app_id(options_.info_file);
  if (!id) return std::unexpected(std::string("Das Paket nennt keine App-ID"));
  if (options_.host_autostart_dir.empty()) {
    return std::unexpected(std::string("Kein Home-Verzeichnis"));
  }
  // For the app id "org.example.App" the task reads "org.example.App.desktop" in the autostart
  // folder.
  return std::make_unique<PortalStartupTask>(
      options_.host_autostart_dir / (*id + ".desktop"),
      std::vector<std::string>{options_.program_path, "--hidden"}, options_.portal);
}

}  // namespace orvanta
