// Catch-up of a fresh copy to a 200,000-block ledger, calling sync_ledger back to back (no engine
// waits), against the bare single-thread Ed25519 verification of the same blocks measured in the
// same run. The devnet runs in a process of its own and is warmed first (every chunk and page
// served once), so its lazy signing and compression are not counted against the node, and the
// CPU figures are the node's alone.
//
// Counters of BM_CatchUp (one iteration = one fresh copy):
//   blocks_per_s     catch-up rate, wall clock
//   bare_verify_us   one bare crypto_sign_verify_detached on one thread (before and after the
//                    catch-up, averaged)
//   threads          verification threads the node uses (half the cores)
//   rate_ratio       blocks_per_s / (1e6 / bare_verify_us * threads)          goal >= 0.75
//   cpu_per_block_us CPU of the whole node process per stored block
//   cpu_ratio        cpu_per_block_us / bare_verify_us                         goal <= 1.3
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "devnet_process.h"
#include "node_bench_main.h"
#include "orvanta/node_state.h"
#include "orvanta/sync.h"
#include "orvanta/verify.h"
#include "orvanta/white_space.h"

namespace {

constexpr std::uint64_t kLength = 200'000;
constexpr const char* kLedger = "cold:zor";

bench::DevnetProcess* devnet_process = nullptr;

orvanta::RegisterClient register_client() {
  auto client = orvanta::http::HttpClient::create().value();
  return orvanta::RegisterClient(devnet_process->register_url(), devnet_process->headers_url(),
                                 client);
}

struct Signed {
  std::array<std::uint8_t, 32> digest;
  std::array<std::uint8_t, 64> signature;
};

// The first chunk's signatures and the operator key, for the bare verification.
struct BareSet {
  std::array<std::uint8_t, 32> key{};
  std::vector<Signed> items;
};

const BareSet& bare_set() {
  static const BareSet set = [] {
    BareSet out;
    auto reg = register_client();
    const auto stats = orvanta::register_read_stats(reg, kLedger).value();
    const auto key =
        orvanta::decode_operator_key(orvanta::trim_white_space(*stats.operator_public_key)).value();
    out.key = key.encoding();
    const auto chunk = orvanta::fetch_header_chunk(reg, kLedger, 0).value();
    for (const auto& block : chunk) {
      Signed item;
      if (!orvanta::hex_decode_into(block.hash, item.digest) ||
          !orvanta::hex_decode_into(block.signature, item.signature)) {
        std::abort();
      }
      out.items.push_back(item);
    }
    return out;
  }();
  return set;
}

// Microseconds of thread CPU for one bare verification, over a few passes of the first chunk.
double bare_verify_us() {
  const auto& set = bare_set();
  timespec start{};
  timespec end{};
  constexpr int kPasses = 3;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (const auto& item : set.items) {
      if (crypto_sign_verify_detached(item.signature.data(), item.digest.data(), 32,
                                      set.key.data()) != 0) {
        std::abort();
      }
    }
  }
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                         static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  return seconds * 1e6 / static_cast<double>(kPasses * set.items.size());
}

void BM_CatchUp(benchmark::State& state) {
  static const bool warmed = (devnet_process->warm(kLedger, kLength), true);
  (void)warmed;
  const double threads = std::max(1u, std::thread::hardware_concurrency() / 2);
  double wall = 0;
  double cpu = 0;
  double bare = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = std::filesystem::temp_directory_path() / "orvanta-sync-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto client = orvanta::http::HttpClient::create().value();
    auto db = orvanta::RegisterDb::open((dir / "register.db").string()).value();
    (void)db.apply_schema();
    orvanta::NodeConfig config{.register_url = devnet_process->register_url(),
                               .headers_url = devnet_process->headers_url(),
                               .api_url = devnet_process->api_url()};
    orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
    orvanta::ApiClient api(config.api_url, client);
    auto node = std::make_unique<orvanta::NodeShared>(
        config, std::move(reg), std::move(api),
        std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json"), std::move(db));
    const double bare_before = bare_verify_us();
    state.ResumeTiming();

    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::process_cpu_seconds();
    int calls = 1;
    while (!orvanta::sync_ledger(*node, kLedger)) ++calls;
    cpu += bench::process_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    state.PauseTiming();
    bare += (bare_before + bare_verify_us()) / 2;
    if (orvanta::status_snapshot(*node).ledgers[0].blocks != kLength) {
      state.SkipWithError("copy incomplete");
    }
    state.counters["calls"] = calls;
    node.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  const double blocks_per_s = kLength * n / wall;
  const double bare_us = bare / n;
  const double cpu_per_block_us = cpu * 1e6 / (kLength * n);
  state.counters["blocks_per_s"] = blocks_per_s;
  state.counters["bare_verify_us"] = bare_us;
  state.counters["threads"] = threads;
  state.counters["rate_ratio"] = blocks_per_s / (1e6 / bare_us * threads);
  state.counters["cpu_per_block_us"] = cpu_per_block_us;
  state.counters["cpu_ratio"] = cpu_per_block_us / bare_us;
}
BENCHMARK(BM_CatchUp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Forked before the benchmark library or the node start any thread.
  bench::DevnetProcess devnet(devnet::Options{.ledger_length = kLength});
  devnet_process = &devnet;
  if (sodium_init() < 0) return 1;
  return bench::run_node_benchmarks(argc, argv);
}
