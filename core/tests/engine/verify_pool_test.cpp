#include "engine/verify_pool.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/batch_verification.h"

namespace orvanta::detail {
namespace {

TEST(VerifyPool, RunsEveryTaskOnceOnThreadsOfItsOwn) {
  VerifyPool pool(3);
  ASSERT_EQ(pool.threads(), 3u);
  auto signal = std::make_shared<PipelineSignal>();
  std::vector<int> runs(200, 0);
  std::set<std::string> names;
  int done = 0;
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    tasks.emplace_back([&, i] {
      char name[16] = "";
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(signal->mutex);
      ++runs[i];
      names.insert(name);
      ++done;
      signal->changed.notify_all();
    });
  }
  pool.submit(std::move(tasks));
  signal->wait([&] { return done == static_cast<int>(runs.size()); });
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), static_cast<long>(runs.size()));
  EXPECT_EQ(names, std::set<std::string>{"orvanta-verify"});
}

TEST(VerifyPool, TheSharedPoolUsesAtMostHalfTheCores) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(VerifyPool::shared().threads(), std::max(1u, cores / 2));
}

// A batch whose verification is dropped before it is done (the call ended): the slices not yet
// started are skipped, the blocks stay alive for the ones running, and the pool goes on with the
// next batch.
TEST(VerifyPool, ADroppedVerificationGivesThePoolBack) {
  VerifyPool pool(2);
  const auto key = OperatorKey::decode(
      std::array<std::uint8_t, 32>{0x19, 0xbf, 0x44, 0x09, 0x69, 0x84, 0xcd, 0xfe, 0x85, 0x41, 0xba,
                                   0xc1, 0x67, 0xdc, 0x3b, 0x96, 0xc8, 0x50, 0x86, 0xaa, 0x30, 0xb6,
                                   0xb6, 0xcb, 0x0c, 0x5c, 0x38, 0xad, 0x70, 0x31, 0x66, 0xe1});
  ASSERT_TRUE(key.has_value());
  auto signal = std::make_shared<PipelineSignal>();
  {
    auto blocks = std::make_shared<std::vector<Block>>(4000);
    BatchVerification dropped(signal, pool, *blocks, blocks, std::nullopt, *key);
  }
  auto blocks = std::make_shared<std::vector<Block>>(3);
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    (*blocks)[i].header.ledger = "cold:zor";
    (*blocks)[i].header.height = std::to_string(7 + i);
  }
  BatchVerification next(signal, pool, *blocks, blocks, std::nullopt, *key);
  signal->wait([&] { return next.done(); });
  // The blocks continue the ledger but carry no valid hash: the first one is refused.
  const auto finding = next.finding("cold:zor", 7);
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->kind, "hash_mismatch");
  EXPECT_EQ(finding->height, 7u);
  EXPECT_EQ(next.finding("cold:zor", 6)->kind, "height_gap");
}

}  // namespace
}  // namespace orvanta::detail
