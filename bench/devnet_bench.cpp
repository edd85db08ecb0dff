// Costs of the simulated network itself: start-up with 100,000 blocks per ledger, and the CPU
// time of rendering a 100-block page and a 1000-row header chunk through the library (no HTTP).
#include <benchmark/benchmark.h>

#include <memory>

#include "devnet/devnet.h"

namespace {

constexpr std::uint64_t kLength = 100'000;

// Generating both ledgers is what start-up costs; start() only binds a socket.
void BM_DevnetStartup(benchmark::State& state) {
  for (auto _ : state) {
    devnet::Devnet net(devnet::Options{.ledger_length = kLength});
    benchmark::DoNotOptimize(net.head_height(devnet::kLedgerZor));
  }
}
BENCHMARK(BM_DevnetStartup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

devnet::Devnet& shared_devnet() {
  static auto net = std::make_unique<devnet::Devnet>(devnet::Options{.ledger_length = kLength});
  return *net;
}

// Warm: the page's signatures are cached after the first render, as for any page served twice.
void BM_RenderPageWarm(benchmark::State& state) {
  auto& net = shared_devnet();
  benchmark::DoNotOptimize(net.render_page(devnet::kLedgerZor, 50'000, 100));
  for (auto _ : state) {
    auto answer = net.render_page(devnet::kLedgerZor, 50'000, 100);
    benchmark::DoNotOptimize(answer.body.data());
  }
}
BENCHMARK(BM_RenderPageWarm)->Unit(benchmark::kMicrosecond);

void BM_RenderChunkWarm(benchmark::State& state) {
  auto& net = shared_devnet();
  benchmark::DoNotOptimize(net.render_chunk(devnet::kLedgerZor, 60));
  for (auto _ : state) {
    auto answer = net.render_chunk(devnet::kLedgerZor, 60);
    benchmark::DoNotOptimize(answer.body.data());
  }
}
BENCHMARK(BM_RenderChunkWarm)->Unit(benchmark::kMicrosecond);

// Cold: the first render of a page signs its 100 blocks. Each iteration takes a page no
// earlier iteration has touched.
void BM_RenderPageCold(benchmark::State& state) {
  auto& net = shared_devnet();
  std::uint64_t from = 0;
  for (auto _ : state) {
    auto answer = net.render_page(devnet::kLedgerZoc, from, 100);
    benchmark::DoNotOptimize(answer.body.data());
    from = (from + 100) % kLength;
  }
}
BENCHMARK(BM_RenderPageCold)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RenderSingleBlock(benchmark::State& state) {
  auto& net = shared_devnet();
  benchmark::DoNotOptimize(net.render_block(devnet::kLedgerZor, 70'000));
  for (auto _ : state) {
    auto answer = net.render_block(devnet::kLedgerZor, 70'000);
    benchmark::DoNotOptimize(answer.body.data());
  }
}
BENCHMARK(BM_RenderSingleBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
