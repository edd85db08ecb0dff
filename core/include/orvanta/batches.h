// Verified batches: the only way blocks enter the local copy, and the check that the register
// has not rewritten a stored block. Both run on the engine thread and block for the network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvanta/alarm.h"
#include "orvanta/node_state.h"

namespace orvanta {

// Tests that `blocks` continue ledger `ledger` from height `start` (linked to `prev`, the hash of
// the stored block at start - 1, or none for an empty copy) and that every block verifies; only
// then stores the whole batch in one transaction. Returns the hash of the last block (for an
// empty batch, `prev`), or none when an alarm refused the batch or the database failed — in both
// cases nothing of the batch is stored (a database failure is made visible by `store_batch`).
// Verification runs on up to half the cores; the outcome is the same as checking the blocks one by
// one in order.
std::optional<std::string> insert_verified_blocks(NodeShared& node, std::string_view ledger,
                                                  std::span<const Block> blocks,
                                                  const OperatorKey& key, std::uint64_t start,
                                                  std::optional<std::string> prev);

// The tests of `insert_verified_blocks` without their effects: the alarm that the first block
// failing continuity or verification calls for, or none when the whole batch may be stored.
// Pure; verification runs on up to half the cores.
std::optional<AlarmReport> check_batch(std::string_view ledger, std::span<const Block> blocks,
                                       const OperatorKey& key, std::uint64_t start,
                                       const std::optional<std::string>& prev);

// Stores a batch that passed `check_batch` in one transaction under the database mutex; false,
// with nothing of the batch stored, when the database fails. The outcome goes to
// `note_store_outcome`, which makes a failure visible.
bool store_batch(NodeShared& node, std::span<const Block> blocks);

// Reads height `height` of `ledger` again from the register and raises "history_rewritten" when
// the register now serves a different block there that the operator validly signed.
void check_history(NodeShared& node, std::string_view ledger, std::uint64_t height,
                   const OperatorKey& key);

}  // namespace orvanta
