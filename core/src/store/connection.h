// The SQLite connection behind a `RegisterDb` and its statement cache.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "orvanta/register_db.h"

namespace orvanta::detail {

struct Connection {
  static constexpr std::size_t kCacheCapacity = 16;

  explicit Connection(sqlite3* handle) : db(handle) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The cached statement for exactly `text`, removed from the cache while it is in use; null when
  // none is cached.
  sqlite3_stmt* take(std::string_view text);
  // Resets the statement, clears its bindings and caches it as the most recently used one,
  // finalising the least recently used beyond the capacity.
  void give_back(std::string text, sqlite3_stmt* stmt);

  // The error SQLite reports for the connection's last failure.
  DbError last_error() const;

  sqlite3* db;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache;
};

}  // namespace orvanta::detail
