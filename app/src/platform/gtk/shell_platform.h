// The start-at-login and package layers of this desktop, made once at start-up.
#pragma once

#include <memory>

#include "autostart_entry.h"
#include "package_runtime.h"

namespace orvanta {

struct ShellPlatform {
  std::unique_ptr<AutostartEntry> autostart;
  std::unique_ptr<PackageRuntime> package;
};

// The XDG autostart entry of the running program (started with "--hidden") and the Flatpak
// package runtime.
ShellPlatform make_shell_platform();

}  // namespace orvanta
