// The two page commands of start at login: `settings` reads whether the node starts with the
// session, `set_autostart` switches it. A package (a Flatpak sandbox) uses its start-up task
// "OrvantaStartup"; any other installation the autostart entry. Nothing is kept in between: every
// call asks the system afresh. Called on the main thread, which a package's task may block until
// the desktop answers. No lock of the node is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "autostart_entry.h"
#include "package_runtime.h"
#include "status_record.h"

namespace orvanta {

// The answer when the system leaves the package's start-up task off after the request to enable
// it (the user refused it, or a policy holds it off).
inline constexpr std::string_view kAutostartRefusedText =
    "Windows erlaubt den Autostart gerade nicht – Einstellungen → Apps → Autostart";

// The start-up task's states that count as on: enabled (2) and enabled by policy (4).
bool startup_task_is_on(std::uint32_t state);

// `autostart` is the task's or the entry's state, false on any failure; `version` the program's.
SettingsInfo read_settings(AutostartEntry& entry, PackageRuntime& package);

// Enables or disables start at login; the error is the system's or the layer's text, or
// kAutostartRefusedText.
std::expected<void, std::string> set_autostart(AutostartEntry& entry, PackageRuntime& package,
                                               bool on);

}  // namespace orvanta
