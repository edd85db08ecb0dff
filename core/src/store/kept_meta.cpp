#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "orvanta/register_copy.h"

namespace orvanta {
namespace {

constexpr std::string_view kAllMeta = "SELECT key, value FROM meta ORDER BY key";

std::string column_bytes(sqlite3_stmt* stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

}  // namespace

DbResult<std::vector<MetaRow>> read_kept_meta(const std::string& kept_as) {
  // Opened only for reading and not as a URI, so that no character of the path is taken for a
  // parameter: a connection that may write would run a recovery of its "-wal" and, at its close,
  // copy it into the file set aside, which is to stay as it was found.
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(kept_as.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const auto fail = [&db](int code) {
    DbError error{sqlite3_extended_errcode(db), db != nullptr ? sqlite3_errmsg(db) : ""};
    if (error.code == SQLITE_OK) error.code = code;
    if (error.message.empty()) error.message = sqlite3_errstr(code);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  };
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_stmt* stmt = nullptr;
  const int prepared =
      sqlite3_prepare_v2(db, kAllMeta.data(), static_cast<int>(kAllMeta.size()), &stmt, nullptr);
  if (prepared != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(prepared);
  }
  std::vector<MetaRow> rows;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    rows.emplace_back(column_bytes(stmt, 0), column_bytes(stmt, 1));
  }
  sqlite3_finalize(stmt);
  if (step != SQLITE_DONE) return fail(step);
  sqlite3_close_v2(db);
  return rows;
}

}  // namespace orvanta
