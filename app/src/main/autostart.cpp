/*
 * Reads and switches start at login by asking first whether the program has a package identity.
 * With one, only the start-up task is used, otherwise only the autostart entry, so one call never
 * mixes the two.
 */
#include "autostart.h"

namespace orvanta {

bool startup_task_is_on(std::uint32_t state) { return state == 2 || state == 4; }

SettingsInfo read_settings(AutostartEntry& entry, PackageRuntime& package) {
  SettingsInfo info{.autostart = false, .version = ORVANTA_VERSION};
  if (package.has_package_identity()) {
    if (auto task = package.get_startup_task()) {
      const auto state = (*task)->state();
      info.autostart = state && startup_task_is_on(*state);
    }
  } else {
    info.autostart = entry.is_enabled().value_or(false);
  }
  return info;
}

std::expected<void, std::string> set_autostart(AutostartEntry& entry, PackageRuntime& package,
                                               bool on) {
  if (!package.has_package_identity()) return on ? entry.enable() : entry.disable();
  auto task = package.get_startup_task();
  if (!task) return std::unexpected(std::move(task.error()));
  if (!on) return (*task)->disable();
  // A request that succeeds can still leave the task off, so the returned state decides: 2 or 4
  // counts as done.
  const auto state = (*task)->request_enable();
  if (!state) return std::unexpected(state.error());
  if (!startup_task_is_on(*state)) return std::unexpected(std::string(kAutostartRefusedText));
  return {};
}

}  // namespace orvanta
