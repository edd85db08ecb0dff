// Detached tasks made joinable for tests: a TaskSpawner that numbers the tasks it starts (0, 1, ...
// in start order) and keeps their threads, and a poll wait that holds each task at a gate until
// the test lets it pass or the wait's stop token wakes it. No real time passes in a wait; every
// wait is recorded with its interval.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvanta/detached_task.h"

namespace orvanta::testing {

class TestTasks {
 public:
  // Longest time a test waits for a task to reach a point that it normally reaches at once.
  static constexpr std::chrono::seconds kPatience{60};

  TestTasks() = default;
  TestTasks(const TestTasks&) = delete;
  TestTasks& operator=(const TestTasks&) = delete;
  ~TestTasks() { finish(); }

  TaskSpawner spawner() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      const std::size_t index = next_index_++;
      threads_.emplace_back([this, index, task = std::move(task)] {
        current_task() = index;
        task();
        std::lock_guard done(mutex_);
        ended_.push_back(index);
        changed_.notify_all();
      });
      return true;
    };
  }

  // A wait that the test passes, or that ends as soon as `woken` is stopped (without using up a
  // pass), as the real wait does.
  std::function<void(std::chrono::seconds, std::stop_token)> poll_wait() {
    return [this](std::chrono::seconds interval, std::stop_token woken) {
      const std::size_t index = current_task().value_or(kNoTask);
      std::unique_lock lock(mutex_);
      waits_[index].push_back(interval);
      changed_.notify_all();
      const bool passed = changed_.wait(lock, woken, [&] { return open_ || passes_[index] > 0; });
      if (passed && !open_) --passes_[index];
    };
  }

  // Lets task `index` through its next `times` waits.
  void pass(std::size_t index, int times = 1) {
    std::lock_guard lock(mutex_);
    passes_[index] += times;
    changed_.notify_all();
  }

  // Every wait returns at once from now on.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // True once task `index` has entered its `nth` wait (counted from 1).
  [[nodiscard]] bool await_wait(std::size_t index, std::size_t nth) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return waits_[index].size() >= nth; });
  }

  // Waits for task `index` to end; false when it has not ended within kPatience.
  [[nodiscard]] bool await_end(std::size_t index) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      return std::find(ended_.begin(), ended_.end(), index) != ended_.end();
    });
  }

  std::vector<std::chrono::seconds> waits_of(std::size_t index) {
    std::lock_guard lock(mutex_);
    return waits_[index];
  }

  std::size_t started() {
    std::lock_guard lock(mutex_);
    return next_index_;
  }

  // Opens every wait and joins every task. Tasks still polling a pending pairing would loop, so
  // callers empty the pending slot first.
  void finish() {
    open();
    // A task may start another (a command starts a poll task), so join until none is left.
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  static constexpr std::size_t kNoTask = static_cast<std::size_t>(-1);
  static std::optional<std::size_t>& current_task() {
    thread_local std::optional<std::size_t> index;
    return index;
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::thread> threads_;
  std::size_t next_index_ = 0;
  std::vector<std::size_t> ended_;
  std::map<std::size_t, std::vector<std::chrono::seconds>> waits_;
  std::map<std::size_t, int> passes_;
  bool open_ = false;
};

}  // namespace orvanta::testing
