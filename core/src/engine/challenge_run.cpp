/*
 * Answers a challenge with the SHA-256 of its nonce followed by the stored hashes of its range.
 * Two counts rule out a range with gaps before the walk begins, and the walk then hands each hash
 * from the database straight to the hasher.
 */
#include "engine/challenge_run.h"

#include <array>

#include "orvanta/hex.h"

namespace orvanta::detail {

bool ChallengeHasher::start(std::string_view nonce_hex) {
  crypto_hash_sha256_init(&state_);
  return add(nonce_hex);
}

bool ChallengeHasher::add(std::string_view hash_hex) {
  auto bytes = hex_decode(hash_hex);
  if (!bytes) return false;
  crypto_hash_sha256_update(&state_, bytes->data(), bytes->size());
  return true;
}

std::string ChallengeHasher::finish() {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  return hex_encode(digest);
}

std::expected<std::string, RunFailure> digest_stored_run(RegisterDb& db,
                                                         const Challenge& challenge) {
  // Both ends belong to the range, so 5 to 7 expects 7 - 5 + 1 = 3 hashes. For 8 to 7 it is 0, and
  // the digest covers the nonce alone.
  const std::uint64_t expected = challenge.to - challenge.from + 1;
  // A range wider than the whole copy is settled by the kept count, without a look at the range.
  if (auto all = db.count_blocks(challenge.ledger);
      all && static_cast<std::uint64_t>(*all) < expected) {
    return std::unexpected(RunFailure::kIncomplete);
  }
  auto stored = db.count_in_range(challenge.ledger, challenge.from, challenge.to);
  if (!stored || static_cast<std::uint64_t>(*stored) != expected) {
    return std::unexpected(RunFailure::kIncomplete);
  }

  ChallengeHasher hasher;
  if (!hasher.start(challenge.nonce)) return std::unexpected(RunFailure::kNotHex);
  std::uint64_t rows = 0;
  bool hex = true;
  auto walked = db.visit_stored_hashes(challenge.ledger, challenge.from, challenge.to,
                                       [&](std::string_view hash) {
                                         ++rows;
                                         hex = hasher.add(hash);
                                         return hex;
                                       });
  if (!walked) return std::unexpected(RunFailure::kIncomplete);
  // Must come before the row count: a hash that is not hex can end the walk early, and the short
  // count would then report it as kIncomplete.
  if (!hex) return std::unexpected(RunFailure::kNotHex);
  if (rows != expected) return std::unexpected(RunFailure::kIncomplete);
  return hasher.finish();
}

}  // namespace orvanta::detail
