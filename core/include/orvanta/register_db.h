// The local copy of the register: one SQLite connection to "register.db" holding verified block
// headers (never transactions) and a few per-ledger facts in `meta`.
//
// Thread safety: none of its own. The connection is opened without SQLite's mutex; the engine keeps
// the one `RegisterDb` behind a mutex and holds it while statements run (for a batch insert, for
// the whole transaction), never across a network request. A `Statement` belongs to the connection
// that made it, is used only under the same mutex and must not outlive the `RegisterDb`.
//
// Failures are values: every operation returns its result or a `DbError` carrying SQLite's message.
// Nothing here logs or retries. A `RegisterDb` may stand for a copy that is not open (made by
// `without_copy`, or left behind by a move): every operation on it fails with a `DbError` and
// touches nothing. Heights are bound and read as SQLite 64-bit integers carrying the
// unsigned height.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvanta/records.h"

struct sqlite3_stmt;

namespace orvanta {

struct DbError {
  int code = 0;         // SQLite's extended result code
  std::string message;  // SQLite's message text (or ours for a misuse caught before SQLite runs)

  // The message for the caller's own texts; never empty.
  std::string text() const;

  // Whether SQLite found the file damaged or not a database at all (SQLITE_CORRUPT, SQLITE_NOTADB,
  // with any extended code).
  bool is_damage() const;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

// A parameter bound by position: TEXT or INTEGER. Heights go in through `height_param`.
using SqlParam = std::variant<std::string_view, std::int64_t>;

inline std::int64_t height_param(std::uint64_t height) { return static_cast<std::int64_t>(height); }

struct StoredTip {
  std::uint64_t height = 0;
  std::string hash;

  friend bool operator==(const StoredTip&, const StoredTip&) = default;
};

// Every statement text the node runs against the store, exactly as the cache is keyed by them.
namespace sql {

inline constexpr std::string_view kSchema =
    "PRAGMA journal_mode=WAL;\n"
    "  PRAGMA synchronous=NORMAL;\n"
    "  CREATE TABLE IF NOT EXISTS blocks (\n"
    "  ledger TEXT NOT NULL, height INTEGER NOT NULL, v TEXT NOT NULL, prev TEXT NOT NULL,\n"
    "  merkle_root TEXT NOT NULL, tx_count TEXT NOT NULL, ts TEXT NOT NULL, hash TEXT NOT NULL,\n"
    "  signature TEXT NOT NULL, content_ok INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (ledger, height));\n"
    "  CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// Counting a ledger's verified contents would otherwise read every row of the table; with this
// index it reads only the rows whose content verified, and since only those are in it, storing a
// batch (whose rows all start unverified) costs it nothing. It replaces an earlier index over
// every row, which cost each insert as much again. Older copies change on their next start; the
// tables themselves do not.
inline constexpr std::string_view kContentIndex =
    "DROP INDEX IF EXISTS blocks_content;\n"
    "  CREATE INDEX IF NOT EXISTS blocks_content_ok ON blocks (ledger, content_ok) WHERE "
    "content_ok = 1;";

inline constexpr std::string_view kMarkContentOk =
    "UPDATE blocks SET content_ok=1 WHERE ledger=?1 AND height=?2";
inline constexpr std::string_view kLoadStoredHeader =
    "SELECT v, prev, merkle_root, tx_count, ts, hash, signature FROM blocks WHERE ledger=?1 AND "
    "height=?2";
inline constexpr std::string_view kStoredTip =
    "SELECT height, hash FROM blocks WHERE ledger=?1 ORDER BY height DESC LIMIT 1";
inline constexpr std::string_view kMetaGet = "SELECT value FROM meta WHERE key=?1";
inline constexpr std::string_view kMetaSet =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
    "value=excluded.value";
inline constexpr std::string_view kCountBlocks = "SELECT COUNT(*) FROM blocks WHERE ledger=?1";
inline constexpr std::string_view kCountContentOk =
    "SELECT COUNT(*) FROM blocks WHERE ledger=?1 AND content_ok=1";
inline constexpr std::string_view kInsertBlock =
    "INSERT INTO blocks (ledger, height, v, prev, merkle_root, tx_count, ts, hash, signature) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
// Whether one block's content verified; lets a mark tell a first mark from a repeated one.
inline constexpr std::string_view kContentOkOf =
    "SELECT content_ok FROM blocks WHERE ledger=?1 AND height=?2";
inline constexpr std::string_view kNextUnverifiedHeight =
    "SELECT height FROM blocks WHERE ledger=?1 AND height>=?2 AND content_ok=0 ORDER BY height "
    "ASC LIMIT 1";
inline constexpr std::string_view kStoredHashes =
    "SELECT hash FROM blocks WHERE ledger=?1 AND height BETWEEN ?2 AND ?3 ORDER BY height ASC";
inline constexpr std::string_view kCountInRange =
    "SELECT COUNT(*) FROM blocks WHERE ledger=?1 AND height BETWEEN ?2 AND ?3";

// Takes the write lock and gives it back at once, writing nothing.
inline constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";
inline constexpr std::string_view kQuickCheck = "PRAGMA quick_check";

inline constexpr std::string_view kBegin = "BEGIN DEFERRED";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";

}  // namespace sql

namespace detail {
struct Connection;
}

// A prepared statement taken from the connection's cache with its parameters bound. Destroying it
// returns it to the cache, reset and with its bindings cleared, whether it succeeded or failed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds `params` afresh by position, ?1 first, so that one prepared
  // statement can run again with new values. A count that differs from the statement's parameter
  // count is an error and binds nothing.
  DbResult<void> rebind(std::initializer_list<SqlParam> params);

  // Runs to the next row: true when a row is ready, false when the statement is done. Stepping a
  // statement that may write, made through `RegisterDb::prepare`, drops the kept counts.
  DbResult<bool> step();

  // Column readers for the current row. A TEXT column must hold valid UTF-8 text and an INTEGER
  // column an integer; any other storage type is an error naming the column.
  DbResult<std::string> column_text(int index) const;
  DbResult<std::int64_t> column_int64(int index) const;

 private:
  friend class RegisterDb;
  Statement(detail::Connection* connection, std::string text, sqlite3_stmt* stmt);

  detail::Connection* connection_;
  std::string text_;
  sqlite3_stmt* stmt_;
  bool drops_counts_ = false;
};

// Steps `query` to its end and returns column 0 of every row as text, in row order; the first
// failing step or read ends it with that error and no partial list.
DbResult<std::vector<std::string>> collect_strings(Statement& query);

// Steps `query` and hands column 0 of each row as text to `visit`, in row order, until the rows
// end (true) or `visit` answers false (false). The first failing step or read ends it with that
// error. Holds one row's text at a time, however many rows there are.
DbResult<bool> visit_strings(Statement& query, const std::function<bool(std::string_view)>& visit);

class RegisterDb {
 public:
  // Opens (creating when missing) the database at `path`, which may be a "file:" URI, read-write,
  // with extended result codes, without SQLite's connection mutex and with a busy time-out of
  // 5000 ms. The schema is not applied here.
  static DbResult<RegisterDb> open(const std::string& path);

  // No copy open, standing for the file at `path` (which `file_path` gives back): every operation
  // fails with SQLITE_CANTOPEN "no copy is open", and none reads or writes anything. What is
  // there once a copy could not be opened, so that nothing runs on a copy that is not on disk.
  static RegisterDb without_copy(std::string path);

  // Whether a connection is open behind this `RegisterDb`.
  bool is_open() const;

  // Whether the open connection can only read: SQLite opens a file it may not write (another
  // user's file, an immutable one, a read-only mount) for reading alone, without a word, and the
  // connection stays so for its whole life, even once the file can be written. False when no copy
  // is open.
  bool is_read_only() const;

  RegisterDb(RegisterDb&& other) noexcept;
  RegisterDb& operator=(RegisterDb&& other) noexcept;
  ~RegisterDb();

  // Runs `sql::kSchema` as one batch, then `sql::kContentIndex`; the tables and the index are
  // created only when missing (and the earlier index over every row dropped when present).
  DbResult<void> apply_schema();

  // Takes the statement for the exact text `sql` from the cache of 16 (preparing it on first use)
  // and binds `params` by position, ?1 first. A count that differs from the statement's parameter
  // count is an error, and nothing is bound or run. A statement that may write drops the kept
  // counts, when it is prepared and again each time it steps.
  DbResult<Statement> prepare(std::string_view sql, std::initializer_list<SqlParam> params);

  // Runs SQL text directly, without the cache: transaction control and one-off batches. Anything
  // but "BEGIN DEFERRED", "BEGIN IMMEDIATE", "COMMIT" and "ROLLBACK" drops the kept counts.
  DbResult<void> execute(std::string_view sql);

  // Whether a transaction is open on the connection.
  bool in_transaction() const;

  // The first failure on this connection that showed the file damaged or not a database
  // (`DbError::is_damage`), or a finding of `quick_check`, as SQLite worded it; none while there
  // was none. Stays for the life of the connection.
  std::optional<std::string> damage() const;

  // The file behind the connection as SQLite resolved it (absolute); empty for a database in
  // memory. Without a copy open, the path it stands for.
  std::string file_path() const;

  // Whether a batch could be written now: a file SQLite could open only for reading (another
  // user's file, a read-only mount) fails as a write would; otherwise the write lock is taken
  // ("BEGIN IMMEDIATE") and given back at once, changing nothing, which fails on a connection set
  // to `query_only` or a lock held elsewhere past the busy time-out. A full disk shows only when a
  // write needs room. Not inside an open transaction.
  DbResult<void> probe_write();

  // Whether closing the connection leaves its "-wal" file in place; by default SQLite removes it
  // once it has copied it into the database.
  void keep_wal_on_close(bool keep);

  // Reads the whole file through SQLite's quick check: none when it is sound, else the first line
  // of its findings as SQLite words them. A file that SQLite cannot read as a database at all is
  // an error. A finding, or an error that `is_damage`, sets the connection's `damage`.
  DbResult<std::optional<std::string>> quick_check();

  // Sets `content_ok` of one block; the number of rows changed (0 for a block not stored). A kept
  // content count follows a block's first mark.
  DbResult<std::int64_t> mark_content_ok(std::string_view ledger, std::uint64_t height);

  // The stored block at (ledger, height), its header height written back in plain decimal.
  DbResult<std::optional<Block>> load_stored_header(std::string_view ledger, std::uint64_t height);

  // The stored block of the greatest height of `ledger`.
  DbResult<std::optional<StoredTip>> stored_tip(std::string_view ledger);

  DbResult<std::optional<std::string>> meta_get(std::string_view key);
  // Inserts the key or replaces its value; the number of rows changed.
  DbResult<std::int64_t> meta_set(std::string_view key, std::string_view value);

  // Number of stored blocks of `ledger`, and of those whose content verified: always what the two
  // count statements would give. Each is counted by its statement once per connection and ledger
  // and then kept, following the store's own batch inserts and marks, so that asking again costs
  // nothing that grows with the ledger. Whatever else may change rows (a statement that writes
  // through `prepare` or `execute`, a mark inside a transaction that is not the store's own)
  // drops what is kept, and the next request counts afresh; so does a count asked inside such a
  // transaction, which is answered by the statement and not kept.
  DbResult<std::int64_t> count_blocks(std::string_view ledger);
  DbResult<std::int64_t> count_content_ok(std::string_view ledger);

  // The lowest stored height at or above `from` whose content is not yet verified.
  DbResult<std::optional<std::uint64_t>> next_unverified_height(std::string_view ledger,
                                                                std::uint64_t from);

  // The stored hashes of heights `first` to `last` (both included) in ascending height; heights
  // not stored are simply absent, and `first` > `last` gives an empty list.
  DbResult<std::vector<std::string>> stored_hashes(std::string_view ledger, std::uint64_t first,
                                                   std::uint64_t last);

  // The number of stored blocks of `ledger` from `first` to `last` (both included); 0 when
  // `first` > `last`.
  DbResult<std::int64_t> count_in_range(std::string_view ledger, std::uint64_t first,
                                        std::uint64_t last);

  // The hashes `stored_hashes` would give, handed to `visit` one at a time as `visit_strings`
  // does, so that a long range never sits in memory whole.
  DbResult<bool> visit_stored_hashes(std::string_view ledger, std::uint64_t first,
                                     std::uint64_t last,
                                     const std::function<bool(std::string_view)>& visit);

  // Copies what the write-ahead log holds into the database file, as far as no reader still needs
  // it (a passive checkpoint), as SQLite otherwise does by itself at the commit that finds the log
  // past 1000 pages. Changes no row; a failure leaves the log as it was.
  DbResult<void> checkpoint();

  // Stores a batch of verified blocks in one transaction, each with `content_ok` 0: all of them or
  // none. The first failing insert (a stored (ledger, height) fails on the primary key) rolls the
  // transaction back and is returned; a failing COMMIT is rolled back and returned likewise.
  DbResult<void> insert_blocks(std::span<const Block> blocks);

 private:
  explicit RegisterDb(std::unique_ptr<detail::Connection> connection);

  // The error of every operation while no copy is open.
  static DbError not_open();

  // The cached statement for `sql`, prepared when missing, with nothing bound yet.
  DbResult<Statement> take_statement(std::string_view sql);
  // `prepare` for the store's own statements, whose effects on the counts it follows itself.
  DbResult<Statement> prepare_own(std::string_view sql, std::initializer_list<SqlParam> params);
  // A kept count, or the statement's count, kept when no transaction is open.
  DbResult<std::int64_t> kept_count(std::string_view ledger, std::string_view sql, bool blocks);

  std::unique_ptr<detail::Connection> connection_;  // null while no copy is open
  std::string path_;                                // the file stood for while none is open
};

}  // namespace orvanta
