#include "engine/named_thread.h"

#include <pthread.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/batch_read.h"

namespace orvanta::detail {
namespace {

std::string own_name() {
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// While it lives, no new thread can be had: the default stack of a new thread is larger than the
// address space, so creating one fails as it would when the system runs out of threads.
class NoThreads {
 public:
  NoThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoThreads(const NoThreads&) = delete;
  NoThreads& operator=(const NoThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

class NamedThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { pthread_setname_np(pthread_self(), "engine-test"); }
};

TEST_F(NamedThreadTest, AWorkerOfItsOwnCarriesTheName) {
  std::string seen;
  auto thread = start_named_thread("orvanta-read", [&seen] { seen = own_name(); });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_EQ(seen, "orvanta-read");
  EXPECT_EQ(own_name(), "engine-test");
}

TEST_F(NamedThreadTest, WorkRunHereForWantOfAThreadLeavesTheNameAlone) {
  NoThreads none;
  int runs = 0;
  EXPECT_FALSE(start_named_thread("orvanta-read", [&runs] { ++runs; }).has_value());
  EXPECT_EQ(runs, 0);

  // A read ahead falls back to the engine's own thread and still delivers its result.
  auto signal = std::make_shared<PipelineSignal>();
  std::string fetched_on;
  BatchRead read(signal, [&fetched_on](std::stop_token) -> FetchedBatch {
    fetched_on = own_name();
    return std::vector<Block>(3);
  });
  signal->wait([&] { return read.ready(); });
  auto result = read.take();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->size(), 3u);
  EXPECT_EQ(fetched_on, "engine-test");
  EXPECT_EQ(own_name(), "engine-test");
}

}  // namespace
}  // namespace orvanta::detail
