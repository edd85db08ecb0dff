// Reading register answers on the text road: a full page of 100 blocks and a statistics answer.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "orvanta/records.h"

namespace {

// Deterministic hex so that runs compare.
std::string hex(std::uint64_t seed, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length);
  // The + 1 matters for seed 0, which make_page uses for the first `prev`: a zero state would stay
  // zero through the xorshift below and give only '0' digits.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out.push_back(kDigits[state & 0xF]);
  }
  return out;
}

// A page as the register serves it: pretty-printed lightly, keys in the register's own order.
std::string make_page(std::size_t blocks) {
  std::string page = "{\"blocks\":[";
  std::string prev = hex(0, 64);
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::string hash = hex(i + 1, 64);
    if (i != 0) page += ",\n";
    // Seeds are kept apart by offset: hashes take i + 1, Merkle roots i + 10,000, signatures i +
    // 20,000, so they don't overlap while a page has fewer than 10,000 blocks. The minute stays
    // two digits: i = 49 gives 59, i = 50 gives 10 again.
    page += "{\"header\":{\"v\":\"1\",\"ledger\":\"cold:zor\",\"height\":\"" +
            std::to_string(1'000'000 + i) + "\",\"prev\":\"" + prev + "\",\"merkleRoot\":\"" +
            hex(i + 10'000, 64) + "\",\"txCount\":\"" + std::to_string(i % 17) +
            "\",\"ts\":\"2024-05-01T12:" + std::to_string(10 + i % 50) + ":00.000Z\"}" +
            ",\"hash\":\"" + hash + "\",\"signature\":\"" + hex(i + 20'000, 128) + "\"}";
    // Links the chain: block 1 carries hex(1, 64) as `prev`, the hash of block 0.
    prev = hash;
  }
  page += "],\"next\":null}";
  return page;
}

void BM_RawBlocksPage100(benchmark::State& state) {
  const std::string page = make_page(100);
  for (auto _ : state) {
    auto read = orvanta::RawBlocks::from_json(page);
    // The size is looked at only after a successful read; a short page counts as an error too.
    if (!read || read->blocks.size() != 100) state.SkipWithError("page did not read");
    benchmark::DoNotOptimize(read);
  }
  // Total bytes over all iterations, from which the library reports throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_RawBlocksPage100);

void BM_RawStats(benchmark::State& state) {
  // The doubled backslashes leave JSON escapes in the text, so the reader also has to unescape the
  // key. `hoehe` is a bare number, unlike the quoted heights of the page.
  const std::string stats =
      "{\"ledger\":\"cold:zor\",\"hoehe\":1000099,\"kopf\":\"" + hex(7, 64) +
      "\",\"operatorPublicKey\":\"-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEA" + hex(8, 43) +
      "=\\n-----END PUBLIC KEY-----\\n\"}";
  for (auto _ : state) {
    auto read = orvanta::RawStats::from_json(stats);
    if (!read) state.SkipWithError("stats did not read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_RawStats);

}  // namespace

BENCHMARK_MAIN();
