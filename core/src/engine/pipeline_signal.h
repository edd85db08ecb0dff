// The one wake-up of a catch-up: reads, stores and verification report here when they finish,
// and the engine thread waits here for whichever of them it needs next.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvanta::detail {

// Everything the pieces of a catch-up hand over to the engine thread is written under `mutex`
// and announced with `changed`. Shared by pointer, since a read that the engine abandoned may
// still report here after the call has returned.
struct PipelineSignal {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t events = 0;  // guarded by mutex; one more with every `publish`

  // Makes `change` (run with `mutex` held) known to whoever waits.
  template <typename Change>
  void publish(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
      ++events;
    }
    changed.notify_all();
  }

  // Waits until `ready()` holds; `ready` runs with `mutex` held.
  template <typename Ready>
  void wait(Ready ready) {
    std::unique_lock lock(mutex);
    changed.wait(lock, ready);
  }
};

}  // namespace orvanta::detail
