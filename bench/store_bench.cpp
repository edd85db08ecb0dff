// One batch of 1000 blocks into a fresh file database: one transaction, one prepared INSERT.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvanta/register_db.h"

namespace {

std::vector<orvanta::Block> make_batch(std::size_t n) {
  std::vector<orvanta::Block> blocks;
  blocks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    orvanta::Block b;
    b.header = {.v = "1",
                .ledger = "cold:zor",
                .height = std::to_string(i + 1),
                .prev = std::string(64, 'a'),
                .merkle_root = std::string(64, 'b'),
                .tx_count = "12",
                .ts = "2024-05-01T10:00:00.000Z"};
    b.hash = std::string(64, 'c');
    b.signature = std::string(128, 'd');
    blocks.push_back(std::move(b));
  }
  return blocks;
}

void BM_InsertBatchIntoFreshFile(benchmark::State& state) {
  const auto blocks = make_batch(static_cast<std::size_t>(state.range(0)));
  std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = pattern;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = (dir / ("register-" + std::to_string(run++) + ".db")).string();
    auto db = orvanta::RegisterDb::open(path);
    if (!db || !db->apply_schema()) {
      state.SkipWithError("cannot open the database");
      break;
    }
    state.ResumeTiming();
    auto inserted = db->insert_blocks(blocks);
    state.PauseTiming();
    if (!inserted) state.SkipWithError(inserted.error().text().c_str());
    // Closing checkpoints the write-ahead log; that is not part of the batch.
    { auto closing = std::move(*db); }
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InsertBatchIntoFreshFile)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
