/*
 * Exercises a sender and receiver that carry a stop flag between threads. stopped() reads the flag
 * without using up a change, while wait_for_change blocks until there is a change not yet seen or
 * the time runs out, and then marks it seen.
 */
#include "orvanta/engine_stop.h"

#include <thread>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using std::chrono::milliseconds;

TEST(EngineStop, ValueStartsFalseAndReadingMarksNothingSeen) {
  auto [sender, receiver] = make_engine_stop();
  EXPECT_FALSE(receiver.stopped());
  EXPECT_FALSE(receiver.wait_for_change(milliseconds(1)));
  sender.send(true);
  EXPECT_TRUE(receiver.stopped());
  EXPECT_TRUE(receiver.stopped());
  EXPECT_TRUE(receiver.wait_for_change(milliseconds(1)));   // the change, once
  EXPECT_FALSE(receiver.wait_for_change(milliseconds(1)));  // seen now
}

TEST(EngineStop, SendingTheSameValueStillWakesTheReceiver) {
  auto [sender, receiver] = make_engine_stop();
  // The flag was false already, so the send itself ends the wait, not a difference in value.
  sender.send(false);
  EXPECT_TRUE(receiver.wait_for_change(milliseconds(1)));
  EXPECT_FALSE(receiver.stopped());
}

TEST(EngineStop, ASendFromAnotherThreadEndsTheWait) {
  auto [sender, receiver] = make_engine_stop();
  std::thread other([&sender] { sender.send(true); });
  // An hour: only the send can end this wait within the test's time-out.
  EXPECT_TRUE(receiver.wait_for_change(std::chrono::hours(1)));
  other.join();
  EXPECT_TRUE(receiver.stopped());
}

TEST(EngineStop, ReleasedSenderCountsAsStop) {
  auto [sender, receiver] = make_engine_stop();
  // Moving the sender into a local of the thread destroys it there without any send.
  std::thread other([s = std::move(sender)]() mutable { auto gone = std::move(s); });
  EXPECT_TRUE(receiver.wait_for_change(std::chrono::hours(1)));
  other.join();
  EXPECT_TRUE(receiver.stopped());
}

}  // namespace
}  // namespace orvanta
