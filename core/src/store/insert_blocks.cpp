#include "orvanta/register_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "orvanta/verify.h"

namespace orvanta {

DbResult<void> RegisterDb::insert_blocks(std::span<const Block> blocks) {
  if (auto begun = execute(sql::kBegin); !begun) return begun;

  // Only the insert's error is reported; a rollback that fails too cannot add to it, and one that
  // SQLite already did (no transaction left open) must not be run again.
  auto abandon = [this](DbError error) -> DbResult<void> {
    if (in_transaction()) (void)execute(sql::kRollback);
    return std::unexpected(std::move(error));
  };

  std::optional<DbError> failure;
  {
    auto insert = take_statement(sql::kInsertBlock);
    if (!insert) return abandon(std::move(insert.error()));
    for (const Block& block : blocks) {
      const Header& h = block.header;
      // Every block has passed `verify_block`, so its height reads; a caller that skipped it gets
      // an error instead of a row at a wrong height.
      const std::optional<std::uint64_t> height = parse_decimal(h.height);
      if (!height) {
        failure =
            DbError{SQLITE_MISMATCH, fmt::format("height `{}` is not a decimal number", h.height)};
        break;
      }
      // SQLite integers are signed: a larger height would wrap and land at a wrong, negative
      // height, so it fails the batch like any other database failure.
      if (*height > static_cast<std::uint64_t>(INT64_MAX)) {
        failure = DbError{SQLITE_TOOBIG, fmt::format("height {} is too large to store", *height)};
        break;
      }
      auto bound = insert->rebind({h.ledger, height_param(*height), h.v, h.prev, h.merkle_root,
                                   h.tx_count, h.ts, block.hash, block.signature});
      if (!bound) {
        failure = std::move(bound.error());
        break;
      }
      if (auto row = insert->step(); !row) {
        failure = std::move(row.error());
        break;
      }
    }
    // The statement goes back to the cache here, before any rollback.
  }
  if (failure) return abandon(std::move(*failure));

  if (auto committed = execute(sql::kCommit); !committed) {
    return abandon(std::move(committed.error()));
  }
  return {};
}

}  // namespace orvanta
