#include "engine/batch_read.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace orvanta::detail {
namespace {

using namespace std::chrono_literals;

// What a fetch and the test share; owned jointly, since a read that is not waited for would
// outlive the test's own frame.
struct FetchWorld {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool stopped = false;
  bool released = false;
  std::atomic<bool> ended{false};
};

// A fetch that stands for a transfer waiting on its peer until it is stopped, and then for work
// the stop does not reach (the parse of an answer that was already in), which goes on until the
// test lets it end.
BatchFetch fetch_in(std::shared_ptr<FetchWorld> world) {
  return [world](std::stop_token stop) -> FetchedBatch {
    std::unique_lock lock(world->mutex);
    world->changed.wait(lock, stop, [] { return false; });
    world->stopped = true;
    world->changed.notify_all();
    world->changed.wait(lock, [&] { return world->released; });
    world->ended = true;
    return std::unexpected(ApiError::network("stopped"));
  };
}

TEST(BatchReadTest, ADroppedReadIsStoppedAndWaitedForUntilItsThreadHasEnded) {
  auto world = std::make_shared<FetchWorld>();
  auto signal = std::make_shared<PipelineSignal>();
  // Lets the fetch end a while after it saw its stop: long enough for a drop that does not wait
  // to have returned first.
  std::jthread release([world] {
    std::unique_lock lock(world->mutex);
    world->changed.wait(lock, [&] { return world->stopped; });
    lock.unlock();
    std::this_thread::sleep_for(50ms);
    lock.lock();
    world->released = true;
    world->changed.notify_all();
  });
  { BatchRead read(signal, fetch_in(world)); }
  EXPECT_TRUE(world->ended);
}

}  // namespace
}  // namespace orvanta::detail
