/*
 * Drives ApiClient::next_ts() from a clock that the test sets by hand, so each expected stamp is
 * exact. Together the cases pin one rule: a stamp is the clock's reading or the last stamp plus
 * one, whichever is larger. The last case covers the client's construction with its default clock
 * instead.
 */
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvanta/api_client.h"

namespace orvanta {
namespace {

class NextTsTest : public ::testing::Test {
 protected:
  std::shared_ptr<std::atomic<std::uint64_t>> clock_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Copies clock_ while being initialised, so clock_ has to stay declared above it.
  ApiClient api_{"http://service.test/", nullptr, [c = clock_] { return c->load(); }};
};

TEST_F(NextTsTest, StartsAtTheClockAndNeverRepeats) {
  EXPECT_EQ(api_.last_ts(), 0u);
  clock_->store(5000);
  EXPECT_EQ(api_.next_ts(), 5000u);
  clock_->store(1000);  // the clock stepped back
  EXPECT_EQ(api_.next_ts(), 5001u);
  EXPECT_EQ(api_.next_ts(), 5002u);
  clock_->store(9000);
  EXPECT_EQ(api_.next_ts(), 9000u);
  EXPECT_EQ(api_.next_ts(), 9001u);  // same millisecond
  EXPECT_EQ(api_.last_ts(), 9001u);
}

TEST_F(NextTsTest, ConcurrentCallersNeverShareAValue) {
  clock_->store(1000);
  constexpr int kThreads = 4;
  constexpr int kCalls = 20000;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      seen[t].reserve(kCalls);
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(api_.next_ts());
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<std::uint64_t> all;
  for (const auto& values : seen) {
    // Equal neighbours still pass as sorted; duplicates are caught on the merged list below.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // With the clock standing still every value is handed out exactly once.
  EXPECT_EQ(all.front(), 1000u);
  // 4 * 20000 calls from 1000 on end at 80999; with no duplicates, that leaves no gaps either.
  EXPECT_EQ(all.back(), 1000u + kThreads * kCalls - 1);
}

TEST(ApiClientTest, BaseDropsEveryTrailingSlashAndDefaultsToTheWallClock) {
  const ApiClient api("https://api.example.test/x///", nullptr);
  EXPECT_EQ(api.base(), "https://api.example.test/x");
  EXPECT_GT(api.next_ts(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace orvanta
