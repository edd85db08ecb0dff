#include "store/transaction.h"

namespace orvanta::detail {

DbResult<void> Transaction::begin() {
  auto begun = db_.execute(sql::kBegin);
  open_ = begun.has_value();
  return begun;
}

DbResult<void> Transaction::commit() {
  auto committed = db_.execute(sql::kCommit);
  if (!committed) {
    (void)rollback();
    return committed;
  }
  open_ = false;
  return {};
}

bool Transaction::rollback() noexcept {
  if (!open_) return !db_.in_transaction();
  open_ = false;
  try {
    if (db_.in_transaction()) (void)db_.execute(sql::kRollback);
  } catch (...) {
    // Only the copy of the statement text can throw (out of memory); SQLite then keeps the
    // transaction, and `in_transaction` says so to whoever asks next.
  }
  return !db_.in_transaction();
}

}  // namespace orvanta::detail
