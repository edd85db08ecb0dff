// Catching a fresh copy up to a long devnet ledger by calling sync_ledger back to back (no engine
// waits), against the bare single-core Ed25519 verify rate measured on the same blocks in the
// same run. The devnet is warmed first (every chunk and page served once), so its lazy signing and its
// compression are not counted against the node.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <filesystem>
#include <memory>

#include "devnet/devnet.h"
#include "orvanta/node_state.h"
#include "orvanta/sync.h"
#include "orvanta/verify.h"

namespace {

constexpr std::uint64_t kLength = 200'000;
constexpr const char* kLedger = "cold:zor";

devnet::Devnet& warm_devnet() {
  static auto net = [] {
    auto n = std::make_unique<devnet::Devnet>(devnet::Options{.ledger_length = kLength});
    if (!n->start()) std::abort();
    // Through HTTP once, so that signatures and compressed chunk bodies are both cached, as a
    // register and its file store would have them.
    auto client = orvanta::http::HttpClient::create().value();
    orvanta::RegisterClient reg(n->register_url(), n->headers_url(), client);
    for (std::uint64_t c = 0; c < kLength / 1000; ++c) {
      if (!orvanta::fetch_header_chunk(reg, kLedger, c)) std::abort();
    }
    for (std::uint64_t from = 0; from < kLength; from += 100) {
      if (!orvanta::fetch_register_blocks(reg, kLedger, from, 100)) std::abort();
    }
    return n;
  }();
  return *net;
}

void BM_BareVerifySingleCore(benchmark::State& state) {
  auto& net = warm_devnet();
  const auto key = *net.operator_public_key(kLedger);
  struct Item {
    std::array<std::uint8_t, 32> digest;
    std::array<std::uint8_t, 64> sig;
  };
  std::vector<Item> items;
  for (std::uint64_t h = 0; h < 1000; ++h) {
    const auto block = *net.block(kLedger, h);
    Item item;
    orvanta::hex_decode_into(block.hash, item.digest);
    orvanta::hex_decode_into(block.signature, item.sig);
    items.push_back(item);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& item = items[i++ % items.size()];
    if (crypto_sign_verify_detached(item.sig.data(), item.digest.data(), 32, key.data()) != 0) {
      state.SkipWithError("devnet signature does not verify");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BareVerifySingleCore)->Unit(benchmark::kMicrosecond);

void BM_CatchUpFreshCopy(benchmark::State& state) {
  auto& net = warm_devnet();
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = std::filesystem::temp_directory_path() / "orvanta-sync-bench";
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
    state.ResumeTiming();

    int calls = 0;
    while (!orvanta::sync_ledger(*node, kLedger)) ++calls;

    state.PauseTiming();
    const auto snap = orvanta::status_snapshot(*node);
    if (snap.ledgers[0].blocks != kLength) state.SkipWithError("copy incomplete");
    state.counters["calls"] = calls + 1;
    node.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLength));
}
BENCHMARK(BM_CatchUpFreshCopy)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
