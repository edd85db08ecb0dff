// The memory a challenge answer takes against a copy of 1,000,000 blocks: once for a range far
// above the copy (0 to 10^9, which cannot be answered), once for the whole copy (0 to 999,999,
// answered; the answer goes to a closed port and fails at once, which costs nothing that grows
// with the range). The copy is filled directly with stand-in rows.
//
// Counters of BM_ChallengeAnswer (one iteration = one answer of each kind):
//   peak_kib_far, peak_kib_whole   growth of the process's peak resident set during the answer
//   ms_far, ms_whole               wall time of the answer
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "node_bench_main.h"
#include "orvanta/check_cycle.h"
#include "orvanta/node_state.h"
#include "stand_in_rows.h"

namespace {

constexpr std::uint64_t kLength = 1'000'000;
constexpr std::string_view kLedger = "cold:zor";

// A "VmHWM" or "VmRSS" line of /proc/self/status in KiB; 0 when it cannot be read.
std::uint64_t status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// Gives freed heap back to the system, then resets the peak resident set to the current one
// (Linux 4.0 and later), so that each answer starts from the same floor.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

class FilledNode {
 public:
  FilledNode() : dir_(std::filesystem::temp_directory_path() / "orvanta-challenge-bench") {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto client = orvanta::http::HttpClient::create().value();
    orvanta::NodeConfig config{.register_url = "http://127.0.0.1:9/ledger",
                               .headers_url = "http://127.0.0.1:9/headers",
                               .api_url = "http://127.0.0.1:9"};
    orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
    auto db = orvanta::RegisterDb::open((dir_ / "register.db").string()).value();
    if (!db.apply_schema()) std::abort();
    fill(db);
    orvanta::ApiClient api(config.api_url, client);
    node_ = std::make_unique<orvanta::NodeShared>(
        config, std::move(reg), std::move(api),
        std::make_shared<orvanta::FileIdentityStore>(dir_ / "identity.json"), std::move(db));
  }
  ~FilledNode() {
    node_.reset();
    std::filesystem::remove_all(dir_);
  }

  orvanta::NodeShared& node() { return *node_; }

 private:
  static void fill(orvanta::RegisterDb& db) {
    std::vector<orvanta::Block> batch;
    bench::store_stand_ins(db, kLedger, kLength, batch);
    if (!batch.empty() && !db.insert_blocks(batch)) std::abort();
  }

  std::filesystem::path dir_;
  std::unique_ptr<orvanta::NodeShared> node_;
};

// Peak growth in KiB and wall time in ms of one answer.
std::pair<double, double> measure(orvanta::NodeShared& node, const orvanta::SigningIdentity& signer,
                                  std::uint64_t from, std::uint64_t to) {
  const orvanta::Challenge challenge{
      .id = "bench", .ledger = std::string(kLedger), .from = from, .to = to, .nonce = "00"};
  reset_peak();
  const std::uint64_t before = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  (void)orvanta::answer_challenge(node, signer, challenge);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::uint64_t peak = status_kib("VmHWM");
  return {static_cast<double>(peak > before ? peak - before : 0),
          std::chrono::duration<double, std::milli>(took).count()};
}

void BM_ChallengeAnswer(benchmark::State& state) {
  FilledNode filled;
  const orvanta::SigningIdentity signer(
      orvanta::Identity{
          .device_id = "bench", .node_token = "t", .secret_key = std::string(64, '1')},
      *orvanta::derive_signing_keys(std::string(64, '1')));
  double far_kib = 0, far_ms = 0, whole_kib = 0, whole_ms = 0;
  for (auto _ : state) {
    const auto far = measure(filled.node(), signer, 0, 1'000'000'000);
    const auto whole = measure(filled.node(), signer, 0, kLength - 1);
    far_kib = std::max(far_kib, far.first);
    whole_kib = std::max(whole_kib, whole.first);
    far_ms += far.second;
    whole_ms += whole.second;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["peak_kib_far"] = far_kib;
  state.counters["peak_kib_whole"] = whole_kib;
  state.counters["ms_far"] = far_ms / n;
  state.counters["ms_whole"] = whole_ms / n;
}
BENCHMARK(BM_ChallengeAnswer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_node_benchmarks(argc, argv); }
