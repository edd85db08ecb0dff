#include "engine/verify_pool.h"

#include <algorithm>

#include "engine/named_thread.h"

namespace orvanta::detail {

VerifyPool& VerifyPool::shared() {
  // Never destroyed: the engine thread may still verify while the process ends, and an idle
  // thread needs nothing at exit.
  static VerifyPool* const pool =
      new VerifyPool(std::max(1u, std::thread::hardware_concurrency() / 2));
  return *pool;
}

VerifyPool::VerifyPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    auto worker = start_named_thread("orvanta-verify", [this] { work(); });
    if (!worker) break;  // as many as the system gives
    workers_.push_back(std::move(*worker));
  }
}

VerifyPool::~VerifyPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  workers_.clear();  // joins
}

void VerifyPool::submit(std::vector<std::function<void()>> tasks) {
  if (workers_.empty()) {
    for (auto& task : tasks) task();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& task : tasks) tasks_.push_back(std::move(task));
  }
  if (tasks.size() == 1) {
    ready_.notify_one();
  } else {
    ready_.notify_all();
  }
}

void VerifyPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace orvanta::detail
