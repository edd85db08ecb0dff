#include "orvanta/clock.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ClockTest, ReadsTheWallClockInUnixMilliseconds) {
  // A tolerance rather than before <= now <= after: the wall clock may be stepped (NTP) between
  // the reads. Seconds or microseconds instead of milliseconds would still be far outside it.
  constexpr std::int64_t kToleranceMs = 60'000;
  const std::int64_t system = system_ms();
  const auto now = static_cast<std::int64_t>(now_ms());
  EXPECT_LE(std::abs(now - system), kToleranceMs) << "now_ms " << now << ", system " << system;
}

}  // namespace
}  // namespace orvanta
