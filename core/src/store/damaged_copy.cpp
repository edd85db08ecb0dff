#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvanta/register_copy.h"
#include "store/open_with_schema.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using detail::open_with_schema;

constexpr int kMaxNameTries = 100;
// The files SQLite keeps beside a database in write-ahead mode; they belong to it by name.
constexpr const char* kSideFiles[] = {"-wal", "-shm"};

bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

DbError move_error(const std::string& what, const std::error_code& ec) {
  return DbError{SQLITE_CANTOPEN,
                 fmt::format("cannot move the damaged copy aside ({}): {}", what, ec.message())};
}

// Moves the database at `path` with its side files to a free name; the name it now has. Either all
// present files move or none does: a "-wal" left behind would be replayed into the fresh copy.
DbResult<std::string> set_aside(const std::string& path, std::uint64_t now_ms) {
  const std::string base = damaged_copy_name(path, now_ms);
  std::string target = base;
  const auto taken = [](const std::string& name) {
    if (exists(name)) return true;
    for (const char* side : kSideFiles) {
      if (exists(name + side)) return true;
    }
    return false;
  };
  for (int n = 2; taken(target); ++n) {
    if (n > kMaxNameTries) {
      return std::unexpected(DbError{SQLITE_CANTOPEN, "no free name for the damaged copy"});
    }
    target = fmt::format("{}-{}", base, n);
  }

  std::vector<std::pair<std::string, std::string>> moved;
  const auto undo = [&] {
    std::error_code ignored;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      fs::rename(it->second, it->first, ignored);
  };
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return std::unexpected(move_error(path, ec));
  moved.emplace_back(path, target);
  for (const char* side : kSideFiles) {
    const std::string from = path + side;
    if (!exists(from)) continue;
    fs::rename(from, target + side, ec);
    if (ec) {
      undo();
      return std::unexpected(move_error(from, ec));
    }
    moved.emplace_back(from, target + side);
  }
  return target;
}

// Opens and applies the schema. Until that has passed, closing the file keeps its "-wal", which is
// part of what is set aside.
DbResult<RegisterDb> open_checked(const std::string& path) {
  auto db = RegisterDb::open(path);
  if (!db) return db;
  db->keep_wal_on_close(true);
  if (auto schema = db->apply_schema(); !schema) return std::unexpected(std::move(schema.error()));
  db->keep_wal_on_close(false);
  return db;
}

// The file at `path` as it is, or no copy when it does not open.
RegisterDb open_or_without(const std::string& path) {
  if (auto db = open_with_schema(path)) return std::move(*db);
  return RegisterDb::without_copy(path);
}

}  // namespace

std::string damaged_copy_name(const std::string& path, std::uint64_t now_ms) {
  const std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return fmt::format("{}.damaged-{}", path, stamp);
}

DbResult<OpenedCopy> open_register_copy(const std::string& path, std::uint64_t now_ms) {
  // The first attempt's connection is closed before its file moves: closing may still write to
  // the file or remove its "-wal" by name, which must not reach the fresh copy's files.
  auto first = open_checked(path);
  if (first) return OpenedCopy{.db = std::move(*first), .damaged = std::nullopt};
  if (!first.error().is_damage()) return std::unexpected(std::move(first.error()));

  DamagedCopy damaged{.cause = first.error().text(), .kept_as = {}};
  auto kept = set_aside(path, now_ms);
  if (!kept) return std::unexpected(std::move(kept.error()));
  damaged.kept_as = std::move(*kept);
  auto fresh = open_checked(path);
  if (!fresh) {
    damaged.no_fresh_copy = std::move(fresh.error());
    return OpenedCopy{.db = RegisterDb::without_copy(path), .damaged = std::move(damaged)};
  }
  return OpenedCopy{.db = std::move(*fresh), .damaged = std::move(damaged)};
}

DbResult<DamagedCopy> replace_damaged_copy(RegisterDb& db, std::uint64_t now_ms) {
  const std::string path = db.file_path();
  if (!db.is_open()) return std::unexpected(DbError{SQLITE_MISUSE, "no copy to set aside"});
  if (path.empty()) {
    return std::unexpected(DbError{SQLITE_MISUSE, "a copy in memory has nothing to set aside"});
  }
  DamagedCopy damaged{.cause = db.damage().value_or("database disk image is malformed"),
                      .kept_as = {}};
  // Closed first, for the reason given in `open_register_copy`, and with its "-wal" kept.
  db.keep_wal_on_close(true);
  { RegisterDb closing = std::move(db); }

  auto kept = set_aside(path, now_ms);
  if (!kept) {
    db = open_or_without(path);
    return std::unexpected(std::move(kept.error()));
  }
  damaged.kept_as = std::move(*kept);
  auto fresh = open_with_schema(path);
  if (!fresh) {
    damaged.no_fresh_copy = std::move(fresh.error());
    db = RegisterDb::without_copy(path);
    return damaged;
  }
  db = std::move(*fresh);
  return damaged;
}

}  // namespace orvanta
