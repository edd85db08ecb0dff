// What the program learns of an installation as a package (a Flatpak sandbox on Linux): whether
// it runs as one, whether the package's start-up task launched it, and that task.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace orvanta {

// The package's start-up task "OrvantaStartup". States: 0 disabled, 1 disabled by the user,
// 2 enabled, 3 disabled by policy, 4 enabled by policy.
class StartupTask {
 public:
  virtual ~StartupTask() = default;
  virtual std::expected<std::uint32_t, std::string> state() = 0;
  // Asks for the task to be enabled; the task's state afterwards.
  virtual std::expected<std::uint32_t, std::string> request_enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

class PackageRuntime {
 public:
  virtual ~PackageRuntime() = default;
  // Evaluated afresh on every call.
  virtual bool has_package_identity() = 0;
  // True only when the package's start-up task launched this process; every failure gives false.
  virtual bool is_startup_task_activation() = 0;
  virtual std::expected<std::unique_ptr<StartupTask>, std::string> get_startup_task() = 0;
};

}  // namespace orvanta
