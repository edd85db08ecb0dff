// Opening the local copy of the register at start, opening it again later, and replacing a copy
// that turned out damaged.
//
// A damaged file is never deleted: it is moved aside in its folder, together with its "-wal" and
// "-shm" files, and a fresh copy starts in its place; the register fills it again. A copy is only
// ever a file: when none can be opened, the `RegisterDb` holds no copy at all
// (`RegisterDb::without_copy`) rather than one in memory, which would take blocks and lose them.
// Used under the caller's lock of the `RegisterDb`, like every other operation on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/register_db.h"

namespace orvanta {

// A damaged copy that was set aside.
struct DamagedCopy {
  std::string cause;    // SQLite's error text, or the first finding of its quick check
  std::string kept_as;  // the path the damaged file now has
  // Set when no fresh copy could be made in its place (no room, a folder that takes no new file):
  // the `RegisterDb` then holds no copy, and `open_missing_copy` tries again.
  std::optional<DbError> no_fresh_copy;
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
// When the damaged file was moved aside but no fresh copy can be made, the result holds no copy
// and says why in `no_fresh_copy`. Errors: any other failure of those steps, or a damaged file
// that cannot be moved aside (it then stays where it was).
DbResult<OpenedCopy> open_register_copy(const std::string& path, std::uint64_t now_ms);

// For a connection whose `damage` is set (by a statement or by `quick_check`): closes it, moves its
// file aside as `open_register_copy` does and opens a fresh copy with the schema in its place.
// When no fresh copy can be made, `db` holds no copy (`is_open` false, standing for the same path)
// and the result says why in `no_fresh_copy`: the file was set aside all the same, nothing runs on
// a copy that is not on disk, and `open_missing_copy` makes the fresh copy once it can. When the
// file cannot be moved aside, the same file is opened again and the error returned (should that
// fail too, `db` holds no copy). A database in memory, or a `db` without a copy, has nothing to
// set aside: error, and `db` stays as it was.
DbResult<DamagedCopy> replace_damaged_copy(RegisterDb& db, std::uint64_t now_ms);

// For a `db` that holds no copy: opens the file it stands for (creating it when missing) with the
// schema. On failure `db` still holds no copy. A `db` with a copy open is left alone.
DbResult<void> open_missing_copy(RegisterDb& db);

// Opens the file behind `db` again with the schema, in a new connection that replaces the one in
// `db` once it is ready: a connection that SQLite opened only for reading stays so for its whole
// life, while a new one can write a file that has since become writable. When the new connection
// fails, `db` keeps the one it had and the error is returned. Not inside an open transaction.
DbResult<void> reopen_copy(RegisterDb& db);

// One row of a copy's `meta` table.
using MetaRow = std::pair<std::string, std::string>;

// Every row of the `meta` table of the copy set aside as `kept_as`, in key order, read through a
// connection that only reads, so that neither the file nor its side files change. Keys and values
// are the bytes stored, whatever they are: whoever carries them judges them. Errors: the file does
// not open, or the table does not answer to the end.
DbResult<std::vector<MetaRow>> read_kept_meta(const std::string& kept_as);

}  // namespace orvanta
