#include "web_process_restarts.h"

#include <algorithm>

namespace orvanta {

std::chrono::seconds WebProcessRestarts::wait_after_end(Clock::time_point now) {
  const bool lived_long = loaded_ && now - *loaded_ >= kQuickEnd;
  if (ends_in_a_row_ == 0 || lived_long) {
    ends_in_a_row_ = 1;
  } else {
    // Bounded, so that the doubling below cannot overflow however long the crashes go on.
    ends_in_a_row_ = std::min(ends_in_a_row_ + 1, 64);
  }
  loaded_.reset();
  if (ends_in_a_row_ == 1) return std::chrono::seconds(0);
  std::chrono::seconds wait(1);
  for (int i = 2; i < ends_in_a_row_ && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, std::chrono::duration_cast<std::chrono::seconds>(kLongestWait));
}

void WebProcessRestarts::loaded(Clock::time_point now) { loaded_ = now; }

}  // namespace orvanta
