// Threads that the engine starts for work of their own: reads ahead, stores, verification.
#pragma once

#include <pthread.h>

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace orvanta::detail {

// Starts a copy of `work` on a new thread named `name` (at most 15 characters). None when the
// system gives no thread: `work` is then untouched, and the caller decides whether to run it
// itself. The name is set inside the new thread, so work that a caller ends up running on its own
// thread never renames that thread.
template <typename Work>
std::optional<std::jthread> start_named_thread(const char* name, const Work& work) {
  try {
    return std::jthread([name, work]() mutable {
      pthread_setname_np(pthread_self(), name);
      work();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace orvanta::detail
