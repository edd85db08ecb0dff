// The verification threads of the node: at most half the cores, started once and kept for the
// life of the process, so that a catch-up feeds them batch after batch without a join in between.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanta::detail {

// Runs submitted tasks in the order given on its own threads ("orvanta-verify"). Any thread may
// submit. Tasks must not throw and must not wait for one another. When the system gives no thread
// at all, `submit` runs the task on the caller's thread.
class VerifyPool {
 public:
  // The pool of the process, with max(1, cores / 2) threads, made on first use and never ended:
  // its threads wait idle between catch-ups.
  static VerifyPool& shared();

  explicit VerifyPool(unsigned threads);
  VerifyPool(const VerifyPool&) = delete;
  VerifyPool& operator=(const VerifyPool&) = delete;
  // Ends the threads once the tasks already submitted have run.
  ~VerifyPool();

  // The number of threads that run tasks (0 when none could be had).
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Queues the tasks in order; they may start at once on any thread of the pool.
  void submit(std::vector<std::function<void()>> tasks);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool ending_ = false;                      // guarded by mutex_
  std::vector<std::jthread> workers_;
};

}  // namespace orvanta::detail
