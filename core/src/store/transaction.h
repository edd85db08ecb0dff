// One transaction on a `RegisterDb`, rolled back by its end unless it was committed.
#pragma once

#include "orvanta/register_db.h"

namespace orvanta::detail {

// Begins with `begin` and ends with `commit`; on every other way out of the scope that holds it (a
// failure returned early, an exception) the destructor rolls the transaction back, so no later
// statement on the connection can run inside a transaction left open. Used under the caller's
// lock of the `RegisterDb`, like every other operation on it.
class Transaction {
 public:
  explicit Transaction(RegisterDb& db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { (void)rollback(); }

  // Runs "BEGIN DEFERRED".
  DbResult<void> begin();
  // Runs "COMMIT"; a failing commit is rolled back before its error is returned.
  DbResult<void> commit();
  // Rolls back when a transaction is still open (SQLite may already have ended it after an
  // error); its own failure is dropped, since the error that led here is the one that counts.
  // Returns whether the connection is now outside any transaction.
  bool rollback() noexcept;

 private:
  RegisterDb& db_;
  bool open_ = false;
};

}  // namespace orvanta::detail
