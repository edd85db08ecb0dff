// The digest that answers a challenge, computed from the stored run of heights it asks for.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sodium.h>

#include "orvanta/records.h"
#include "orvanta/register_db.h"

namespace orvanta::detail {

// SHA-256 over a nonce's bytes and then the bytes of each hash, fed one hash at a time.
class ChallengeHasher {
 public:
  // False when the nonce is not hex of either case.
  bool start(std::string_view nonce_hex);
  // False when the hash is not hex of either case; the digest is then of no use.
  bool add(std::string_view hash_hex);
  // Lowercase hex of the digest; once, after `start`.
  std::string finish();

 private:
  crypto_hash_sha256_state state_{};
};

enum class RunFailure {
  kIncomplete,  // a height of the range is not stored, or the store failed
  kNotHex,      // the nonce or a stored hash is not hex
};

// The digest of `challenge` over the stored hashes of its heights. The heights are counted before
// any hash is read, and the hashes are digested as they are read, so the memory it takes does not
// grow with the range. The expected count wraps as the service's own arithmetic does: a `from` one
// above `to` asks for no height. Call with the database mutex held.
std::expected<std::string, RunFailure> digest_stored_run(RegisterDb& db,
                                                         const Challenge& challenge);

}  // namespace orvanta::detail
