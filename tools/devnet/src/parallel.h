// Splits a range of indices over a few threads for the CPU-bound parts of the devnet (Merkle
// roots at start-up, signing a chunk's worth of blocks).
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace devnet {

// Calls fn(begin, end) on disjoint sub-ranges covering [begin, end), on up to eight threads,
// each given at least `min_per_thread` indices; returns when all are done. Runs inline when
// one thread suffices. `fn` must not throw.
template <typename Fn>
void parallel_for(std::uint64_t begin, std::uint64_t end, std::uint64_t min_per_thread, Fn&& fn) {
  if (end <= begin) return;
  const std::uint64_t n = end - begin;
  const std::uint64_t hw = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t threads =
      std::min<std::uint64_t>({hw, 8, (n + min_per_thread - 1) / min_per_thread});
  if (threads <= 1) {
    fn(begin, end);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  const std::uint64_t step = (n + threads - 1) / threads;
  for (std::uint64_t t = 1; t < threads; ++t) {
    const std::uint64_t b = begin + t * step;
    const std::uint64_t e = std::min(end, b + step);
    if (b < e) pool.emplace_back([&fn, b, e] { fn(b, e); });
  }
  fn(begin, std::min(end, begin + step));
}

}  // namespace devnet
