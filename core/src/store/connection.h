// The SQLite connection behind a `RegisterDb` and its statement cache.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvanta/register_db.h"

namespace orvanta::detail {

// A ledger's block and content counts as the count statements would give them now; each is known
// once it was counted, and then followed through the store's own inserts and marks.
struct KeptCounts {
  std::optional<std::int64_t> blocks;
  std::optional<std::int64_t> content_ok;
};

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

  // The error SQLite reports for the connection's last failure, noted as damage when it is one.
  DbError last_error();
  // Notes `error` as damage when it is one, and hands it back.
  DbError noted(DbError error);

  sqlite3* db;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache;
  // Per ledger. Cleared whenever something the store does not follow may have changed rows of
  // `blocks`, so that the next request counts afresh.
  std::map<std::string, KeptCounts, std::less<>> counts;
  // The first damage any operation met, as SQLite worded it; never cleared for this connection.
  std::optional<std::string> damage;
};

}  // namespace orvanta::detail
