/*
 * Lends out the prepared statements of one SQLite connection and remembers the first damage met. A
 * statement taken leaves the cache and belongs to its taker until given back, so two users of the
 * same text do not share one.
 */
#include "store/connection.h"

namespace orvanta::detail {

Connection::~Connection() {
  // Finalised first, since open statements would keep the closed connection alive.
  for (auto& entry : cache) sqlite3_finalize(entry.second);
  sqlite3_close_v2(db);
}

sqlite3_stmt* Connection::take(std::string_view text) {
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == text) {
      sqlite3_stmt* stmt = it->second;
      cache.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void Connection::give_back(std::string text, sqlite3_stmt* stmt) {
  // The reset repeats the statement's last error, which its user has already seen.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cache.emplace_front(std::move(text), stmt);
  while (cache.size() > kCacheCapacity) {
    sqlite3_finalize(cache.back().second);
    cache.pop_back();
  }
}

DbError Connection::last_error() {
  return noted(DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
}

DbError Connection::noted(DbError error) {
  if (error.is_damage() && !damage) damage = error.text();
  return error;
}

}  // namespace orvanta::detail
