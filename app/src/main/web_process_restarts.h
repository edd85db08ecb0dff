// When the page is loaded again after its web process ended. A web process that crashes at every
// load (a broken graphics driver, libraries that no longer match after an update) would otherwise
// be started again and again without pause and keep a core busy; one that ends now and then (the
// memory killer, a rare crash) gets its page back at once.
//
// A pure decision: the caller passes the time of each event, so tests need no clock of their own.
// Not thread-safe; the window uses it from the main thread.
#pragma once

#include <chrono>
#include <optional>

namespace orvanta {

class WebProcessRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  // A web process that ends within this time after its page was loaded ended at its load.
  static constexpr std::chrono::seconds kQuickEnd{60};
  // The longest wait before a load, however often the web process has ended.
  static constexpr std::chrono::seconds kLongestWait{60};

  // The web process ended at `now`: how long to wait before the page is loaded again. No wait for
  // the first end, nor for an end after a web process that lived kQuickEnd or longer since its
  // load. Each further end while the web process keeps ending quickly (or before its page was
  // loaded again) waits 1 s, then 2, 4 ... up to kLongestWait.
  std::chrono::seconds wait_after_end(Clock::time_point now);

  // The page was loaded again at `now`, in a new web process.
  void loaded(Clock::time_point now);

 private:
  // Ends in a row, each soon after the load before it; 0 before the first end.
  int ends_in_a_row_ = 0;
  // When the page was last loaded again; none while an end waits for its load.
  std::optional<Clock::time_point> loaded_;
};

}  // namespace orvanta
