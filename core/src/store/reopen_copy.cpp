#include <sqlite3.h>

#include <utility>

#include "orvanta/register_copy.h"
#include "store/open_with_schema.h"

namespace orvanta {

DbResult<void> open_missing_copy(RegisterDb& db) {
  if (db.is_open()) return {};
  auto opened = detail::open_with_schema(db.file_path());
  if (!opened) return std::unexpected(std::move(opened.error()));
  db = std::move(*opened);
  return {};
}

DbResult<void> reopen_copy(RegisterDb& db) {
  if (!db.is_open()) return open_missing_copy(db);
  if (db.in_transaction()) {
    return std::unexpected(DbError{SQLITE_MISUSE, "reopening the copy inside a transaction"});
  }
  const std::string path = db.file_path();
  if (path.empty()) {
    return std::unexpected(DbError{SQLITE_MISUSE, "a copy in memory cannot be opened again"});
  }
  // The new connection comes first, so that a failing open leaves the copy as it was rather than
  // no copy at all; the old one, closed by the assignment, holds no transaction and writes nothing
  // on its way out.
  auto opened = detail::open_with_schema(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  db = std::move(*opened);
  return {};
}

}  // namespace orvanta
