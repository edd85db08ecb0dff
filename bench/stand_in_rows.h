// Stand-in rows for copies that a benchmark fills directly instead of catching up: each has the
// size of a real stored block, and none of them would verify.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvanta/register_db.h"

namespace bench {

inline orvanta::Block stand_in_block(std::string_view ledger, std::uint64_t height) {
  orvanta::Block b;
  b.header = {.v = "1",
              .ledger = std::string(ledger),
              .height = std::to_string(height),
              .prev = fmt::format("{:064x}", height),
              .merkle_root = fmt::format("{:064x}", height * 7),
              .tx_count = "12",
              .ts = "2024-05-01T10:00:00.000Z"};
  b.hash = fmt::format("{:064x}", height + 1);
  b.signature = std::string(128, 'a');
  return b;
}

// Stores stand-ins for the heights 0 to `end` - 1 of `ledger`, in large batches; the last partial
// batch is left in `batch` for the caller to complete and store. Aborts when a batch fails.
inline void store_stand_ins(orvanta::RegisterDb& db, std::string_view ledger, std::uint64_t end,
                            std::vector<orvanta::Block>& batch) {
  constexpr std::size_t kBatch = 50'000;
  for (std::uint64_t h = 0; h < end; ++h) {
    batch.push_back(stand_in_block(ledger, h));
    if (batch.size() == kBatch) {
      if (!db.insert_blocks(batch)) std::abort();
      batch.clear();
    }
  }
}

}  // namespace bench
