/*
 * Reads the system's real-time clock as whole milliseconds since the Unix epoch, giving 0 when the
 * clock cannot be read or stands before the epoch.
 */
#include "orvanta/clock.h"

#include <time.h>

namespace orvanta {

std::uint64_t whole_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  // Checked before the cast, which would turn a negative count into a huge one.
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000u +
         static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
}

std::uint64_t now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return whole_ms(ts.tv_sec, ts.tv_nsec);
}

}  // namespace orvanta
