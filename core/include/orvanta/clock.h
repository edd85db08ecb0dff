// The wall clock the node reads for event times and signed time stamps.
#pragma once

#include <cstdint>
#include <functional>

namespace orvanta {

// Whole milliseconds since 1970-01-01 00:00:00 UTC, rounded down; a clock set before 1970 reads
// as 0. Never fails; callable from any thread.
std::uint64_t now_ms();

// Whole milliseconds of a time of `seconds` and `nanoseconds` (as a clock or stat gives it),
// rounded down; a negative time reads as 0.
std::uint64_t whole_ms(std::int64_t seconds, std::int64_t nanoseconds);

// A source of Unix milliseconds; tests inject their own in place of `now_ms`.
using ClockFn = std::function<std::uint64_t()>;

}  // namespace orvanta
