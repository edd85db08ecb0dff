// Content verification: a block's transactions, as the register serves them with the block,
// against the header's `txCount` and `merkleRoot` and each transaction's own `id`.
//
// Pure functions: the transactions are only read (sorting rearranges references, never the values),
// nothing is logged, no lock is taken; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvanta/json.h"
#include "orvanta/records.h"
#include "orvanta/verify.h"

namespace orvanta {

// The sort key of a transaction: its member `position` when that is a number of the unsigned kind
// (a whole number from 0 to 2^64 - 1 written without fraction or exponent); 2^64 - 1 for everything
// else (no `position`, a negative, fractional or string one, null, or a transaction that is not an
// object). Values built in code must therefore hold positions as unsigned numbers.
std::uint64_t position_key(const json::Value& transaction);

// Moves refs[index] left past every earlier element whose key is greater (one insertion step).
void insert_by_position(std::span<const json::Value*> refs, std::size_t index);

// Sorts by `position_key`, stably: equal keys keep their order in `refs`.
void sort_by_position(std::span<const json::Value*> refs);

// Checks `transactions` (in the order served) against `header` and returns none when they verify,
// else the first problem met in this order:
//  - kTxCountMismatch: `txCount` does not read by `parse_decimal` or is not the number served;
//  - kTxIdMismatch: in position order, a transaction has no `v` of "1" or "2", lacks one of the
//    string fields v, type, ledger, from, to, amount, nonce, ts, memo (and signer for "2"), or has
//    a string `id` other than the lowercase hex SHA-256 of its length-prefixed encoding;
//  - kMerkleMismatch: the RFC 6962 Merkle root over the encodings, as lowercase hex, is not
//    `merkleRoot`.
std::optional<ProblemKind> verify_content(const Header& header,
                                          const std::vector<json::Value>& transactions);

}  // namespace orvanta
