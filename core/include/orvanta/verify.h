// Verification of register blocks: the outcome vocabulary, the digest and number helpers shared by
// header and content checks, the operator key and the header test `verify_block`.
//
// Everything here is a pure function or an immutable value: no state, no locks, no logging. Any
// thread may call any function at any time; an `OperatorKey` is only ever read.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/hex.h"
#include "orvanta/records.h"

namespace orvanta {

// Why a block or its content does not verify. The codes (the enumerator values) are fixed, and the
// text of each value is what a ledger's `problem` and an alarm's `kind` carry.
enum class ProblemKind : std::uint8_t {
  kHashMismatch = 0,      // "hash_mismatch"
  kPrevMismatch = 1,      // "prev_mismatch"
  kSignatureInvalid = 2,  // "signature_invalid"
  kHeightGap = 3,         // "height_gap"
  kMerkleMismatch = 4,    // "merkle_mismatch"
  kTxCountMismatch = 5,   // "tx_count_mismatch"
  kTxIdMismatch = 6,      // "tx_id_mismatch"
  kHistoryRewritten = 7,  // "history_rewritten"
};

// The text of `kind`, e.g. "hash_mismatch".
std::string_view problem_kind_text(ProblemKind kind);

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 over the concatenation of `parts` in order. Parts are byte strings (no text rules).
Digest sha256_parts(std::span<const std::string_view> parts);
Digest sha256_parts(std::initializer_list<std::string_view> parts);

// Views the bytes of a digest as a part for `sha256_parts`.
std::string_view digest_bytes(const Digest& digest);

// Appends the length-prefixed form of `text`: its byte length as a 4-byte big-endian number, then
// its bytes. Returns false (and appends nothing) when the length does not fit in 4 bytes.
bool append_length_prefixed(std::string& out, std::string_view text);

// Reads a register decimal text (`height`, `txCount`): an optional single leading "+", then one or
// more ASCII digits, value at most 2^64 - 1; leading zeros are allowed. Anything else gives none.
std::optional<std::uint64_t> parse_decimal(std::string_view text);


// The operator's Ed25519 public key: a point of the curve together with the 32-byte encoding it was
// decoded from. The encoding, as received, is the key's part of every signature hash.
class OperatorKey {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  // Decodes `encoding` strictly (RFC 8032, section 5.1.3): the y coordinate must be below
  // p = 2^255 - 19, x must exist as a square root, and x = 0 with the sign bit set is refused.
  // None for any other length than 32 bytes. Points of small order decode; signatures by them never
  // verify.
  static std::optional<OperatorKey> decode(std::span<const std::uint8_t> encoding);

  // The 32 bytes as received.
  const Bytes& encoding() const { return encoding_; }
  // The affine coordinates, each as a canonical 32-byte little-endian field element.
  const Bytes& x() const { return x_; }
  const Bytes& y() const { return y_; }

  friend bool operator==(const OperatorKey&, const OperatorKey&) = default;

 private:
  OperatorKey(const Bytes& encoding, const Bytes& x, const Bytes& y)
      : encoding_(encoding), x_(x), y_(y) {}

  Bytes encoding_;
  Bytes x_;
  Bytes y_;
};

// Tests a block header in this order and returns the problem of the first test that fails, or none
// when the block verifies:
//  1. `height` reads by `parse_decimal`, else kHeightGap;
//  2. `hash` is the lowercase hex of SHA-256 over the length-prefixed header fields (v, ledger,
//     height, prev, merkleRoot, txCount, ts), else kHashMismatch;
//  3. when `expected_prev` is given, `prev` equals it byte for byte, else kPrevMismatch;
//  4. `signature` is 128 hex digits of either case and is a strict Ed25519 signature (canonical S,
//     R and key not of small order, no cofactor) by `key` over the 32 raw digest bytes, else
//     kSignatureInvalid.
// Continuity of heights and the ledger are the caller's tests.
std::optional<ProblemKind> verify_block(const Block& block,
                                        std::optional<std::string_view> expected_prev,
                                        const OperatorKey& key);

}  // namespace orvanta
