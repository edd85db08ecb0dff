// One batch of 1000 blocks into a fresh file database: one transaction, one prepared INSERT.
// And a copy of N blocks per ledger (both ledgers) at start: opened, and read whole with SQLite's
// quick check.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/register_copy.h"
#include "orvanta/register_db.h"
#include "stand_in_rows.h"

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

// A copy of `per_ledger` blocks in each of the two ledgers, made once per size and kept for the
// run of the program.
std::string copy_of(std::int64_t per_ledger) {
  static std::map<std::int64_t, std::string> made;
  if (auto it = made.find(per_ledger); it != made.end()) return it->second;
  std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-check-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  const std::string path = pattern + "/register.db";
  auto db = orvanta::RegisterDb::open(path);
  if (!db || !db->apply_schema()) return "";
  for (const std::string ledger : {"cold:zor", "cold:zoc"}) {
    std::vector<orvanta::Block> batch;
    bench::store_stand_ins(*db, ledger, static_cast<std::uint64_t>(per_ledger), batch);
    if (!batch.empty() && !db->insert_blocks(batch)) return "";
  }
  { auto closing = std::move(*db); }
  made.emplace(per_ledger, path);
  std::atexit([] {
    for (const auto& [size, file] : made) {
      std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    }
  });
  return path;
}

// Drops the file's pages from the page cache, as after a reboot; other files keep theirs.
void drop_from_page_cache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Opening the copy at start (`open_register_copy`), and the engine's read of the whole copy with
// SQLite's quick check, with the file in the page cache and dropped from there.
void open_at_start(benchmark::State& state) {
  const std::string path = copy_of(state.range(0));
  if (path.empty()) {
    state.SkipWithError("cannot make the copy");
    return;
  }
  for (auto _ : state) {
    auto copy = orvanta::open_register_copy(path, 0);
    if (!copy || copy->damaged) state.SkipWithError("the copy did not open sound");
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void check_whole(benchmark::State& state, bool cold) {
  const std::string path = copy_of(state.range(0));
  auto db = path.empty() ? std::nullopt : std::optional(orvanta::RegisterDb::open(path));
  if (!db || !*db) {
    state.SkipWithError("cannot make the copy");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) drop_from_page_cache(path);
    state.ResumeTiming();
    auto check = (*db)->quick_check();
    if (!check || *check) state.SkipWithError("the copy is not sound");
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_OpenCopyAtStart(benchmark::State& state) { open_at_start(state); }
void BM_CheckWholeCopy(benchmark::State& state) { check_whole(state, false); }
void BM_CheckWholeCopyCold(benchmark::State& state) { check_whole(state, true); }
BENCHMARK(BM_OpenCopyAtStart)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckWholeCopy)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckWholeCopyCold)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
