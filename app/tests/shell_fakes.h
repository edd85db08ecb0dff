// Fakes of the shell's facilities for the command tests: a URL opener that records, an autostart
// entry and a package runtime with a start-up task whose answers the test sets.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "autostart_entry.h"
#include "commands.h"
#include "package_runtime.h"
#include "url_opener.h"

namespace orvanta::testing {

class FakeUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

class FakeAutostartEntry final : public AutostartEntry {
 public:
  std::expected<bool, std::string> is_enabled() override {
    if (failure) return std::unexpected(*failure);
    return enabled;
  }
  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }

  bool enabled = false;
  std::optional<std::string> failure;  // every operation fails with it
  std::vector<bool> changes;           // the value of every enable/disable call

 private:
  std::expected<void, std::string> change(bool on) {
    changes.push_back(on);
    if (failure) return std::unexpected(*failure);
    enabled = on;
    return {};
  }
};

// The task's state and the answers of its operations, shared with the runtime that hands it out.
struct FakeTaskState {
  std::expected<std::uint32_t, std::string> state = 0u;
  // The state the task moves to when enabling is requested, or the request's failure.
  std::expected<std::uint32_t, std::string> enable_result = 2u;
  std::optional<std::string> disable_failure;
  int enable_requests = 0;
  int disable_requests = 0;
};

class FakeStartupTask final : public StartupTask {
 public:
  explicit FakeStartupTask(std::shared_ptr<FakeTaskState> shared) : shared_(std::move(shared)) {}
  std::expected<std::uint32_t, std::string> state() override { return shared_->state; }
  std::expected<std::uint32_t, std::string> request_enable() override {
    ++shared_->enable_requests;
    if (shared_->enable_result) shared_->state = *shared_->enable_result;
    return shared_->enable_result;
  }
  std::expected<void, std::string> disable() override {
    ++shared_->disable_requests;
    if (shared_->disable_failure) return std::unexpected(*shared_->disable_failure);
    shared_->state = 0u;
    return {};
  }

 private:
  std::shared_ptr<FakeTaskState> shared_;
};

class FakePackageRuntime final : public PackageRuntime {
 public:
  bool has_package_identity() override { return packaged; }
  bool is_startup_task_activation() override { return packaged && started_by_task; }
  std::expected<std::unique_ptr<StartupTask>, std::string> get_startup_task() override {
    if (task_failure) return std::unexpected(*task_failure);
    return std::make_unique<FakeStartupTask>(task);
  }

  bool packaged = false;
  bool started_by_task = false;
  std::optional<std::string> task_failure;
  std::shared_ptr<FakeTaskState> task = std::make_shared<FakeTaskState>();
};

// The three facilities together, as the shell hands them to the commands.
struct FakeShell {
  FakeUrlOpener opener;
  FakeAutostartEntry autostart;
  FakePackageRuntime package;
  ShellFacilities facilities{opener, autostart, package};
};

}  // namespace orvanta::testing
