// verify_block against a bare libsodium signature check over the same blocks: the header digest,
// hex handling and ordering of the tests should cost little next to the Ed25519 verification.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvanta/verify.h"

namespace {

// Length of the signed chain. Each loop that walks it advances its index modulo this value, so 63
// is followed by 0 and no run reads past the vectors.
constexpr std::size_t kBlocks = 64;

// A chain signed once with one key. The vectors run in parallel: entry i of digests and signatures
// holds the raw bytes whose hex forms are the hash and signature of blocks[i], so the benchmarks
// do their work on the same data.
struct Fixture {
  std::array<std::uint8_t, 32> public_key{};
  std::vector<orvanta::Block> blocks;
  std::vector<orvanta::Digest> digests;
  std::vector<std::array<std::uint8_t, 64>> signatures;

  Fixture() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 64> secret_key{};
    std::array<std::uint8_t, 32> seed{};
    // A fixed seed gives the same key pair, and as Ed25519 signing is deterministic, the same
    // signatures in every run.
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    std::string prev(64, '0');
    for (std::size_t i = 0; i < kBlocks; ++i) {
      orvanta::Block b;
      b.header = {.v = "1",
                  .ledger = "cold:zor",
                  .height = std::to_string(1000 + i),
                  .prev = prev,
                  .merkle_root = std::string(64, 'c'),
                  .tx_count = "12",
                  .ts = "2024-05-01T10:00:00.000Z"};
      std::string preimage;
      // The order of the fields is part of the digest. It has to match the order verify_block
      // hashes, or BM_VerifyBlock stops with an error.
      for (const std::string* f : {&b.header.v, &b.header.ledger, &b.header.height, &b.header.prev,
                                   &b.header.merkle_root, &b.header.tx_count, &b.header.ts}) {
        orvanta::append_length_prefixed(preimage, *f);
      }
      const orvanta::Digest digest = orvanta::sha256_parts({preimage});
      std::array<std::uint8_t, 64> sig{};
      // The signature covers the 32 raw digest bytes, not their hex text.
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key.data());
      b.hash = orvanta::hex_encode(digest);
      b.signature = orvanta::hex_encode(sig);
      prev = b.hash;
      blocks.push_back(std::move(b));
      digests.push_back(digest);
      signatures.push_back(sig);
    }
  }
};

// Built on the first call and shared afterwards. Callers fetch it before their timed loop, so key
// generation and signing are not measured.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_VerifyBlock(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto key = orvanta::OperatorKey::decode(f.public_key);
  if (!key) std::abort();
  std::size_t i = 0;
  for (auto _ : state) {
    const orvanta::Block& block = f.blocks[i];
    // Block 0 has no predecessor in the vector, so it is checked without a previous hash, also
    // after each wrap.
    const std::optional<std::string_view> prev =
        i == 0 ? std::nullopt : std::optional<std::string_view>(f.blocks[i - 1].hash);
    auto result = orvanta::verify_block(block, prev, *key);
    // A value here names a problem; an empty result means the block verified.
    if (result) state.SkipWithError("block did not verify");
    benchmark::DoNotOptimize(result);
    i = (i + 1) % kBlocks;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_VerifyBlock);

// Everything verify_block does before the signature (height, digest, hash and link tests): the
// part that a bare signature check does not pay. Stable even on a busy machine.
void BM_VerifyBlockUpToLink(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto key = orvanta::OperatorKey::decode(f.public_key);
  if (!key) std::abort();
  std::size_t i = 0;
  for (auto _ : state) {
    // This text can never equal a 64-character hex hash, so every block, the first included, ends
    // at the link test with kPrevMismatch.
    auto result = orvanta::verify_block(f.blocks[i], "not the previous hash", *key);
    if (result != orvanta::ProblemKind::kPrevMismatch) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(result);
    i = (i + 1) % kBlocks;
  }
}
BENCHMARK(BM_VerifyBlockUpToLink);

void BM_BareSignatureVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    const int rc = crypto_sign_verify_detached(f.signatures[i].data(), f.digests[i].data(),
                                               f.digests[i].size(), f.public_key.data());
    if (rc != 0) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(rc);
    i = (i + 1) % kBlocks;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BareSignatureVerify);

// Measures key decoding alone, which the verify_block benchmarks do once ahead of their loops.
void BM_OperatorKeyDecode(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto key = orvanta::OperatorKey::decode(f.public_key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_OperatorKeyDecode);

}  // namespace

BENCHMARK_MAIN();
