// Derives a block's transactions from (ledger key, height, variant) alone, so the ledger never
// stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devnet/records.h"

namespace devnet {

// Transactions per block: 0 to kMaxTransactions.
inline constexpr std::uint64_t kMaxTransactions = 5;

// How many transactions the block of `height` holds. `variant` 0 is the block of the chain; any
// other value gives the transactions of a rewritten block at that height.
std::uint64_t transaction_count(std::uint64_t ledger_key, std::uint64_t height,
                                std::uint64_t variant);

// The block's transactions in position order (positions 0, 1, ...); with `with_ids` each carries
// its `id`, otherwise `id` stays empty (the ledger's start-up needs only the encodings).
std::vector<Transaction> generate_transactions(std::uint64_t ledger_key,
                                               const std::string& ledger_id, std::uint64_t height,
                                               std::uint64_t variant, const std::string& block_ts,
                                               bool with_ids);

}  // namespace devnet
