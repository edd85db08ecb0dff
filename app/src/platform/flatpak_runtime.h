// The package runtime on Linux: the program counts as an installed package when it runs inside a
// Flatpak sandbox, and its start-up task is start at login through the desktop portal.
//
// The start-up task "OrvantaStartup" maps onto the portal like this:
//  - state: the desktop keeps the entry it was asked for in the host's autostart folder as
//    "{app id}.desktop"; the sandbox sees it when the package grants read access to
//    xdg-config/autostart. No entry is disabled (0), an entry that the user switched off in the
//    desktop's start-up settings is disabled by the user (1), any other is enabled (2).
//  - request_enable: asks the portal for start at login with the program and "--hidden"; granted
//    with autostart gives enabled (2), a refusal or a cancelled dialog disabled by the user (1).
//  - disable: asks the portal to end start at login.
// Flatpak passes no activation kind to the program it starts: the task's command line carries
// "--hidden", and a start inside the sandbox with that argument counts as the task's launch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "background_portal.h"
#include "package_runtime.h"

namespace orvanta {

struct FlatpakOptions {
  // The file every Flatpak sandbox carries; its [Application] name is the app id.
  std::filesystem::path info_file = "/.flatpak-info";
  // The host's autostart folder as the sandbox sees it ($HOME/.config/autostart).
  std::filesystem::path host_autostart_dir;
  // The program as the task's command line names it.
  std::string program_path;
  // The process's arguments, program path first.
  std::vector<std::string> arguments;
  std::function<std::unique_ptr<BackgroundPortal>()> portal = [] {
    return make_background_portal();
  };
};

// The options of this process: its arguments and program path from /proc/self, the host's
// autostart folder under $HOME.
FlatpakOptions default_flatpak_options();

// The runtime of this process, on its default options.
std::unique_ptr<PackageRuntime> make_package_runtime();

class FlatpakRuntime final : public PackageRuntime {
 public:
  explicit FlatpakRuntime(FlatpakOptions options);

  // Whether the info file exists, tested afresh on every call.
  bool has_package_identity() override;
  bool is_startup_task_activation() override;
  // Fails outside a sandbox and when the info file names no app id.
  std::expected<std::unique_ptr<StartupTask>, std::string> get_startup_task() override;

 private:
  FlatpakOptions options_;
};

}  // namespace orvanta
