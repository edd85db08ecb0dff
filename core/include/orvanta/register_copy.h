// Opening the local copy of the register at start, and replacing a copy that turned out damaged.
//
// A damaged file is never deleted: it is moved aside in its folder, together with its "-wal" and
// "-shm" files, and a fresh copy starts in its place; the register fills it again. Used under the
// caller's lock of the `RegisterDb`, like every other operation on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanta/register_db.h"

namespace orvanta {

// A damaged copy that was set aside.
struct DamagedCopy {
  std::string cause;    // SQLite's error text, or the first finding of its quick check
  std::string kept_as;  // the path the damaged file now has
};

struct OpenedCopy {
  RegisterDb db;
  std::optional<DamagedCopy> damaged;  // set when a damaged file made room for this fresh copy
};

// The name a damaged copy at `path` is kept under: `path` + ".damaged-" + the UTC time of `now_ms`
// as YYYYMMDD-HHMMSS.
std::string damaged_copy_name(const std::string& path, std::uint64_t now_ms);

// Opens the database file `path` (a plain path, not a URI) and applies the schema. When the file
// is not a database at all or is damaged where these steps read (a step fails with
// `DbError::is_damage`), it is moved aside under `damaged_copy_name`, with a number added when
// that name is taken, and a fresh copy is opened in its place. Damage further in shows only when
// the file is read whole (`RegisterDb::quick_check`) and is then left to `replace_damaged_copy`.
// Errors: any other failure of those steps, a damaged file that cannot be moved aside (it then
// stays where it was), or a fresh copy that fails as well.
DbResult<OpenedCopy> open_register_copy(const std::string& path, std::uint64_t now_ms);

// For a connection whose `damage` is set (by a statement or by `quick_check`): closes it, moves its
// file aside as `open_register_copy` does and opens a fresh copy with the schema in its place. When
// the file cannot be moved aside, the same file is opened again and the error returned; should no
// file open at all, `db` is left on an empty copy in memory (with the schema), so that it stays
// usable and every later store shows the failure. A database in memory has nothing to set aside:
// error.
DbResult<DamagedCopy> replace_damaged_copy(RegisterDb& db, std::uint64_t now_ms);

}  // namespace orvanta
