#include "orvanta/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

std::uint64_t system_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(ClockTest, ReadsTheWallClockInUnixMilliseconds) {
  const std::uint64_t before = system_ms();
  const std::uint64_t now = now_ms();
  const std::uint64_t after = system_ms();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace orvanta
