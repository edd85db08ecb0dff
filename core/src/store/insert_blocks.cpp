#include "orvanta/register_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "orvanta/verify.h"
#include "store/connection.h"
#include "store/transaction.h"

namespace orvanta {

DbResult<void> RegisterDb::insert_blocks(std::span<const Block> blocks) {
  detail::Transaction transaction(*this);
  if (auto begun = transaction.begin(); !begun) return begun;

  {
    auto insert = take_statement(sql::kInsertBlock);
    if (!insert) return std::unexpected(std::move(insert.error()));
    for (const Block& block : blocks) {
      const Header& h = block.header;
      // Every block has passed `verify_block`, so its height reads; a caller that skipped it gets
      // an error instead of a row at a wrong height.
      const std::optional<std::uint64_t> height = parse_decimal(h.height);
      if (!height) {
        return std::unexpected(
            DbError{SQLITE_MISMATCH, fmt::format("height `{}` is not a decimal number", h.height)});
      }
      // SQLite integers are signed: a larger height would wrap and land at a wrong, negative
      // height, so it fails the batch like any other database failure.
      if (*height > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(
            DbError{SQLITE_TOOBIG, fmt::format("height {} is too large to store", *height)});
      }
      auto bound = insert->rebind({h.ledger, height_param(*height), h.v, h.prev, h.merkle_root,
                                   h.tx_count, h.ts, block.hash, block.signature});
      if (!bound) return std::unexpected(std::move(bound.error()));
      if (auto row = insert->step(); !row) return std::unexpected(std::move(row.error()));
    }
    // The statement goes back to the cache here, before the commit. On the early returns above it
    // goes back first as well, since it was made after the transaction: the rollback finds it
    // reset and holding no read or write of its own.
  }
  if (auto committed = transaction.commit(); !committed) return committed;

  // The batch is stored whole: kept block counts grow by its blocks, per ledger.
  auto& counts = connection_->counts;
  for (const Block& block : blocks) {
    if (auto kept = counts.find(block.header.ledger); kept != counts.end() && kept->second.blocks) {
      ++*kept->second.blocks;
    }
  }
  return {};
}

}  // namespace orvanta
