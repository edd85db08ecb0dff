// The CPU of a caught-up pass (sync_ledger of both ledgers when nothing new is waiting) for a
// copy of 10,000 and of 1,000,000 blocks per ledger, measured side by side in one run. The
// register is a devnet of the same length in a process of its own, so the figures are the node's
// alone; the copy is filled directly (all rows but the tip are stand-ins, which a caught-up pass
// never reads), and one pass before the measurement pins the keys and counts each ledger once.
//
// Counters of BM_CaughtUpPass (one iteration = one pass at each size):
//   cpu_us_10k, cpu_us_1m   CPU of one pass over both ledgers
//   ratio                   cpu_us_1m / cpu_us_10k                          goal <= 1.2
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devnet_process.h"
#include "node_bench_main.h"
#include "orvanta/node_state.h"
#include "orvanta/sync.h"
#include "stand_in_rows.h"

namespace {

constexpr std::uint64_t kSmall = 10'000;
constexpr std::uint64_t kLarge = 1'000'000;
const std::vector<std::string> kLedgers = {"cold:zor", "cold:zoc"};

// A node whose copy of both ledgers already stands at the register's tip.
class CaughtUpNode {
 public:
  CaughtUpNode(const bench::DevnetProcess& net, std::uint64_t length)
      : dir_(std::filesystem::temp_directory_path() / fmt::format("orvanta-caught-up-{}", length)) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto client = orvanta::http::HttpClient::create().value();
    orvanta::NodeConfig config{.register_url = net.register_url(),
                               .headers_url = net.headers_url(),
                               .api_url = net.api_url()};
    orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
    auto db = orvanta::RegisterDb::open((dir_ / "register.db").string()).value();
    if (!db.apply_schema()) std::abort();
    for (const auto& ledger : kLedgers) fill(db, reg, ledger, length);
    orvanta::ApiClient api(config.api_url, client);
    node_ = std::make_unique<orvanta::NodeShared>(
        config, std::move(reg), std::move(api),
        std::make_shared<orvanta::FileIdentityStore>(dir_ / "identity.json"), std::move(db));
    if (!pass()) std::abort();
  }
  ~CaughtUpNode() {
    node_.reset();
    std::filesystem::remove_all(dir_);
  }

  // One caught-up pass over both ledgers; true when both are caught up.
  bool pass() {
    bool caught_up = true;
    for (const auto& ledger : kLedgers)
      caught_up = orvanta::sync_ledger(*node_, ledger) && caught_up;
    return caught_up && orvanta::status_snapshot(*node_).state != "syncing";
  }

 private:
  // Heights 0 to length - 2 as stand-ins of the real size, then the register's own tip block.
  static void fill(orvanta::RegisterDb& db, const orvanta::RegisterClient& reg,
                   const std::string& ledger, std::uint64_t length) {
    std::vector<orvanta::Block> batch;
    bench::store_stand_ins(db, ledger, length - 1, batch);
    auto tip = orvanta::fetch_register_blocks(reg, ledger, length - 1, 1).value();
    if (tip.size() != 1) std::abort();
    batch.push_back(tip[0]);
    if (!db.insert_blocks(batch)) std::abort();
  }

  std::filesystem::path dir_;
  std::unique_ptr<orvanta::NodeShared> node_;
};

bench::DevnetProcess* small_net = nullptr;
bench::DevnetProcess* large_net = nullptr;

void BM_CaughtUpPass(benchmark::State& state) {
  CaughtUpNode small(*small_net, kSmall);
  CaughtUpNode large(*large_net, kLarge);
  double small_cpu = 0;
  double large_cpu = 0;
  for (auto _ : state) {
    double start = bench::process_cpu_seconds();
    if (!small.pass()) state.SkipWithError("10k copy fell behind");
    small_cpu += bench::process_cpu_seconds() - start;
    start = bench::process_cpu_seconds();
    if (!large.pass()) state.SkipWithError("1M copy fell behind");
    large_cpu += bench::process_cpu_seconds() - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_us_10k"] = small_cpu * 1e6 / n;
  state.counters["cpu_us_1m"] = large_cpu * 1e6 / n;
  state.counters["ratio"] = large_cpu / small_cpu;
}
BENCHMARK(BM_CaughtUpPass)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Forked before the benchmark library or the node start any thread.
  bench::DevnetProcess small(devnet::Options{.ledger_length = kSmall});
  bench::DevnetProcess large(devnet::Options{.ledger_length = kLarge});
  small_net = &small;
  large_net = &large;
  return bench::run_node_benchmarks(argc, argv);
}
