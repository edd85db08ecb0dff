// The engine paces a catching-up ledger with a 5000 ms pause after each sync call. This measures
// one sync_ledger call that stores 5000 blocks (four header chunks and ten pages) into a copy
// that already holds 100,000 blocks, and reports its wall time as a fraction of that pause: the
// share by which catch-up under the engine's pacing stays above its floor. The devnet runs in a
// process of its own and is warmed first.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "devnet_process.h"
#include "node_bench_main.h"
#include "orvanta/node_state.h"
#include "orvanta/sync.h"

namespace {

constexpr std::uint64_t kStored = 100'000;
constexpr std::uint64_t kPerCall = 5000;
constexpr std::uint64_t kLength = kStored + 20 * kPerCall;
constexpr const char* kLedger = "cold:zor";

bench::DevnetProcess* devnet_process = nullptr;

void BM_SyncCallOf5000AgainstThePause(benchmark::State& state) {
  auto& net = *devnet_process;
  net.warm(kLedger, kLength);
  const auto dir = std::filesystem::temp_directory_path() / "orvanta-pacing-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto client = orvanta::http::HttpClient::create().value();
  auto db = orvanta::RegisterDb::open((dir / "register.db").string()).value();
  (void)db.apply_schema();
  orvanta::NodeConfig config{.register_url = net.register_url(),
                             .headers_url = net.headers_url(),
                             .api_url = net.api_url()};
  orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
  orvanta::ApiClient api(config.api_url, client);
  auto node = std::make_unique<orvanta::NodeShared>(
      config, std::move(reg), std::move(api),
      std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json"), std::move(db));
  // The copy the measured calls continue.
  while (orvanta::status_snapshot(*node).ledgers[0].blocks < kStored) {
    if (orvanta::sync_ledger(*node, kLedger)) break;
  }

  double seconds = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const std::uint64_t before = orvanta::status_snapshot(*node).ledgers[0].blocks;
    const auto t0 = std::chrono::steady_clock::now();
    (void)orvanta::sync_ledger(*node, kLedger);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++calls;
    if (orvanta::status_snapshot(*node).ledgers[0].blocks - before != kPerCall) {
      state.SkipWithError("a call did not store 5000 blocks");
    }
  }
  state.counters["fraction_of_5s_pause"] = seconds / static_cast<double>(calls) / 5.0;
  state.SetItemsProcessed(calls * static_cast<std::int64_t>(kPerCall));
  node.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SyncCallOf5000AgainstThePause)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Forked before the benchmark library or the node start any thread.
  bench::DevnetProcess devnet(devnet::Options{.ledger_length = kLength});
  devnet_process = &devnet;
  return bench::run_node_benchmarks(argc, argv);
}
