/*
 * Runs the store's SQL over the one SQLite connection a `RegisterDb` owns. Most queries lease a
 * statement through `prepare_own`, and lookups of a single answer pass it on to `first_row`. The
 * methods share the counts kept in the connection: `kept_count` fills them, `mark_content_ok`
 * moves them along, and `execute` and `prepare` drop them when rows may change in a way not
 * followed here. With no connection, SQL calls fail with `not_open`, while `file_path` still gives
 * the remembered path.
 */
#include "orvanta/register_db.h"

#include <fmt/format.h>

#include <limits>

#include "store/connection.h"

namespace orvanta {
namespace {

// How long SQLite retries on a lock held by another connection before the call fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Runs a single-answer lookup: none when there is no row, else `read` applied to the first row.
template <typename Read>
auto first_row(DbResult<Statement> statement, Read read)
    -> DbResult<std::optional<typename std::invoke_result_t<Read, Statement&>::value_type>> {
  // A failed prepare passes through here, so callers can hand in `prepare_own(...)` unchecked. The
  // statement ends with the call, so `read` must give a value that does not point into the row.
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto value = read(*statement);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

DbResult<std::int64_t> count_of(DbResult<Statement> statement) {
  auto count = first_row(std::move(statement), [](Statement& s) { return s.column_int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  // No row at all counts as 0, not as an error.
  return count->value_or(0);
}

}  // namespace

RegisterDb::RegisterDb(std::unique_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {}
// The moves and the destructor are defined here because deleting through the `unique_ptr` needs
// the complete `detail::Connection`, which this file includes.
RegisterDb::RegisterDb(RegisterDb&& other) noexcept = default;
RegisterDb& RegisterDb::operator=(RegisterDb&& other) noexcept = default;
RegisterDb::~RegisterDb() = default;

// A null connection is what marks the state without a copy; the path is kept so that `file_path`
// can still name the file.
RegisterDb RegisterDb::without_copy(std::string path) {
  RegisterDb db(nullptr);
  db.path_ = std::move(path);
  return db;
}

DbError RegisterDb::not_open() { return DbError{SQLITE_CANTOPEN, "no copy is open"}; }

bool RegisterDb::is_open() const { return connection_ != nullptr; }

bool RegisterDb::is_read_only() const {
  // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, hence the
  // comparison with 1.
  return connection_ != nullptr && sqlite3_db_readonly(connection_->db, "main") == 1;
}

DbResult<RegisterDb> RegisterDb::open(const std::string& path) {
  sqlite3* db = nullptr;
  // A missing file is created, and a path starting with "file:" is read as a URI. NOMUTEX leaves
  // out SQLite's own locking of the connection, so two threads must not use it at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (db == nullptr) return std::unexpected(DbError{rc, sqlite3_errstr(rc)});
  // SQLite mostly gives a handle even when opening fails, and it must be closed. Handing it to
  // `Connection` before `rc` is looked at closes it on every return below.
  auto connection = std::make_unique<detail::Connection>(db);
  if (rc != SQLITE_OK) return std::unexpected(connection->last_error());
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(connection->last_error());
  }
  return RegisterDb(std::move(connection));
}

DbResult<void> RegisterDb::execute(std::string_view text) {
  if (!connection_) return std::unexpected(not_open());
  // Any other text may change rows, so the counts go before it runs, whether or not it succeeds.
  // The four transaction texts change no followed count: `insert_blocks` raises its counts after
  // the commit, so a rollback leaves them right.
  if (text != sql::kBegin && text != sql::kBeginImmediate && text != sql::kCommit &&
      text != sql::kRollback) {
    connection_->counts.clear();
  }
  // sqlite3_exec needs a terminated string.
  const std::string sql(text);
  char* message = nullptr;
  const int rc = sqlite3_exec(connection_->db, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The error is built first because it takes its text from `message`, which SQLite allocated and
  // which is freed right after.
  DbError error = connection_->noted(DbError{sqlite3_extended_errcode(connection_->db),
                                             message != nullptr ? message : sqlite3_errstr(rc)});
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

DbResult<void> RegisterDb::apply_schema() {
  // When the first text fails, the second is not tried. Both run through `execute`, so applying
  // the schema also drops the kept counts.
  if (auto applied = execute(sql::kSchema); !applied) return applied;
  return execute(sql::kContentIndex);
}

DbResult<void> RegisterDb::checkpoint() {
  if (!connection_) return std::unexpected(not_open());
  // A passive checkpoint waits for no reader or writer, so success can still leave part of the
  // write-ahead log uncopied.
  const int rc = sqlite3_wal_checkpoint_v2(connection_->db, "main", SQLITE_CHECKPOINT_PASSIVE,
                                           nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection_->last_error());
  return {};
}

bool RegisterDb::in_transaction() const {
  // Autocommit is off from BEGIN to COMMIT or ROLLBACK. SQLite also turns it back on when an error
  // makes it roll back by itself, so this tells the real state, not what was last asked for.
  return connection_ != nullptr && sqlite3_get_autocommit(connection_->db) == 0;
}

std::optional<std::string> RegisterDb::damage() const {
  if (!connection_) return std::nullopt;
  return connection_->damage;
}

std::string RegisterDb::file_path() const {
  if (!connection_) return path_;
  // A database in memory has no file name; null and empty both come out as "", by which
  // `replace_damaged_copy` tells such a copy.
  const char* name = sqlite3_db_filename(connection_->db, "main");
  return name != nullptr ? name : "";
}

DbResult<void> RegisterDb::probe_write() {
  if (!connection_) return std::unexpected(not_open());
  if (in_transaction()) {
    return std::unexpected(DbError{SQLITE_MISUSE, "write probe inside a transaction"});
  }
  // SQLite opens a file it may not write read-only without a word, and then takes BEGIN
  // IMMEDIATE as a read.
  if (is_read_only()) {
    return std::unexpected(DbError{SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)});
  }
  // Neither statement changes a row, so the kept counts stay.
  auto begun = execute(sql::kBeginImmediate);
  // Rolls back only if a transaction really began; after a failed BEGIN there is none. The caller
  // gets the outcome of the BEGIN, not of the rollback.
  if (in_transaction()) (void)execute(sql::kRollback);
  return begun;
}

void RegisterDb::keep_wal_on_close(bool keep) {
  if (!connection_) return;
  // SQLite removes the "-wal" when the last connection closes, unless this is set to 1. The
  // setting lasts until changed, so `open_checked` has to turn it off again.
  int value = keep ? 1 : 0;
  (void)sqlite3_file_control(connection_->db, "main", SQLITE_FCNTL_PERSIST_WAL, &value);
}

DbResult<std::optional<std::string>> RegisterDb::quick_check() {
  if (!connection_) return std::unexpected(not_open());
  // Run without the cache: it is read once at start and would only take a cached statement's
  // place.
  sqlite3_stmt* stmt = nullptr;
  const int prepared =
      sqlite3_prepare_v2(connection_->db, sql::kQuickCheck.data(),
                         static_cast<int>(sql::kQuickCheck.size()), &stmt, nullptr);
  if (prepared != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(connection_->last_error());
  }
  // One step is enough: a sound database gives the single row "ok", and otherwise the first row
  // already holds a finding.
  const int rc = sqlite3_step(stmt);
  std::optional<std::string> finding;
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string first = text != nullptr ? text : "";
    // The findings may come as one text of many lines; the first names the fault.
    if (first != "ok") {
      // "a\nb" gives "a"; without a line break, `find` gives npos and the whole text stays.
      finding = first.substr(0, first.find('\n'));
      // An empty finding would leave the caller with damage but no words for it.
      if (finding->empty()) finding = "quick_check failed";
    }
  }
  DbResult<std::optional<std::string>> result = finding;
  // The error is fetched before the statement is finalised, since it belongs to the connection's
  // latest failed call.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) result = std::unexpected(connection_->last_error());
  sqlite3_finalize(stmt);
  // A finding arrives as a row, not as an SQLite error, so `noted` does not see it. It is recorded
  // here for `damage`, unless earlier damage is already there.
  if (finding && !connection_->damage) connection_->damage = finding;
  return result;
}

DbResult<Statement> RegisterDb::take_statement(std::string_view text) {
  if (!connection_) return std::unexpected(not_open());
  sqlite3_stmt* stmt = connection_->take(text);
  if (stmt == nullptr) {
    // SQLite takes the length as an int. A size above 2147483647 would turn negative in the cast,
    // and SQLite reads a negative length as "up to the terminator", which a `string_view` need not
    // have.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return std::unexpected(DbError{SQLITE_TOOBIG, "statement text too long"});
    }
    const int rc = sqlite3_prepare_v2(connection_->db, text.data(), static_cast<int>(text.size()),
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(connection_->last_error());
    }
    // Empty text or a lone comment prepares without error but gives no statement.
    if (stmt == nullptr) {
      return std::unexpected(DbError{SQLITE_MISUSE, "statement text holds no statement"});
    }
  }
  // The lease carries the text as its cache key and a bare pointer to the connection, so it must
  // not outlive that connection. Moving the `RegisterDb` does no harm, as the connection itself
  // stays where it is.
  return Statement(connection_.get(), std::string(text), stmt);
}

DbResult<Statement> RegisterDb::prepare(std::string_view text,
                                        std::initializer_list<SqlParam> params) {
  auto statement = prepare_own(text, params);
  // This is the road for text the store does not know. A statement that may write drops the counts
  // now, and the flag marks it because its rows change later, when it is stepped. The store's own
  // writes use `prepare_own` and keep the counts.
  if (statement && sqlite3_stmt_readonly(statement->stmt_) == 0) {
    connection_->counts.clear();
    statement->drops_counts_ = true;
  }
  return statement;
}

DbResult<Statement> RegisterDb::prepare_own(std::string_view text,
                                            std::initializer_list<SqlParam> params) {
  auto statement = take_statement(text);
  if (!statement) return statement;
  // On a failed bind the statement still goes back to the cache, with the lease.
  if (auto bound = statement->rebind(params); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  return statement;
}

DbResult<std::int64_t> RegisterDb::mark_content_ok(std::string_view ledger, std::uint64_t height) {
  if (!connection_) return std::unexpected(not_open());
  // A kept content count grows with a block's first mark only, so the block's mark is read first.
  // Inside a transaction that is not the store's own, a later rollback could take the mark back
  // unseen: nothing kept survives it.
  bool first_mark = false;
  if (in_transaction()) {
    connection_->counts.clear();
  } else if (auto kept = connection_->counts.find(ledger);
             kept != connection_->counts.end() && kept->second.content_ok) {
    auto before = first_row(prepare_own(sql::kContentOkOf, {ledger, height_param(height)}),
                            [](Statement& s) { return s.column_int64(0); });
    if (before) {
      // With a kept count of 7, marking a block whose mark is 0 leads to 8. Marking it again reads
      // 1 here, and the count stays at 8.
      first_mark = before->has_value() && **before != 1;
    } else {
      // Without the earlier mark nobody can tell whether the count should grow, so it is forgotten
      // and counted afresh on the next request. The marking itself still goes on.
      kept->second.content_ok.reset();
    }
  }
  auto statement = prepare_own(sql::kMarkContentOk, {ledger, height_param(height)});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // Read right after the step, before another write on this connection can replace the number.
  const std::int64_t changed = sqlite3_changes64(connection_->db);
  // The count grows only when a row really changed, so a failed or empty update leaves it as it
  // was.
  if (first_mark && changed > 0) {
    if (auto kept = connection_->counts.find(ledger); kept != connection_->counts.end()) {
      if (kept->second.content_ok) ++*kept->second.content_ok;
    }
  }
  return changed;
}

DbResult<std::optional<Block>> RegisterDb::load_stored_header(std::string_view ledger,
                                                              std::uint64_t height) {
  return first_row(prepare_own(sql::kLoadStoredHeader, {ledger, height_param(height)}),
                   [&](Statement& s) -> DbResult<Block> {
                     Block block;
                     // Ledger and height come from the request, as the columns read below do not
                     // include them.
                     block.header.ledger = std::string(ledger);
                     block.header.height = std::to_string(height);
                     // The numbers are positions in the select list of `sql::kLoadStoredHeader`; a
                     // change in the order there must be made here too, or fields would swap
                     // without an error.
                     const std::pair<int, std::string*> columns[] = {
                         {0, &block.header.v},           {1, &block.header.prev},
                         {2, &block.header.merkle_root}, {3, &block.header.tx_count},
                         {4, &block.header.ts},          {5, &block.hash},
                         {6, &block.signature}};
                     for (const auto& [index, field] : columns) {
                       auto text = s.column_text(index);
                       // One unreadable column fails the lookup; no half-filled block is returned.
                       if (!text) return std::unexpected(std::move(text.error()));
                       *field = std::move(*text);
                     }
                     return block;
                   });
}

DbResult<std::optional<StoredTip>> RegisterDb::stored_tip(std::string_view ledger) {
  return first_row(prepare_own(sql::kStoredTip, {ledger}), [](Statement& s) -> DbResult<StoredTip> {
    auto height = s.column_int64(0);
    if (!height) return std::unexpected(std::move(height.error()));
    auto hash = s.column_text(1);
    if (!hash) return std::unexpected(std::move(hash.error()));
    // `insert_blocks` refuses heights above INT64_MAX, so the heights it stores come back
    // unchanged from this cast.
    return StoredTip{static_cast<std::uint64_t>(*height), std::move(*hash)};
  });
}

DbResult<std::optional<std::string>> RegisterDb::meta_get(std::string_view key) {
  // A missing key gives none, which callers can tell from a failed read.
  return first_row(prepare_own(sql::kMetaGet, {key}),
                   [](Statement& s) { return s.column_text(0); });
}

DbResult<std::int64_t> RegisterDb::meta_set(std::string_view key, std::string_view value) {
  // Prepared with `prepare_own`, so this write does not drop the kept counts as one through
  // `prepare` would.
  auto statement = prepare_own(sql::kMetaSet, {key, value});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return sqlite3_changes64(connection_->db);
}

DbResult<std::int64_t> RegisterDb::kept_count(std::string_view ledger, std::string_view text,
                                              bool blocks) {
  if (!connection_) return std::unexpected(not_open());
  // The written return type makes this a reference, so the same function serves to read the kept
  // value and to set it below. `blocks` has to fit the query in `text`, or a count would be kept
  // in the wrong place.
  const auto kept_of = [blocks](detail::KeptCounts& counts) -> std::optional<std::int64_t>& {
    return blocks ? counts.blocks : counts.content_ok;
  };
  if (auto kept = connection_->counts.find(ledger); kept != connection_->counts.end()) {
    if (const auto& value = kept_of(kept->second)) return *value;
  }
  auto count = count_of(prepare_own(text, {ledger}));
  // A failed count is not kept, so the next request tries again.
  if (!count) return count;
  // A count read inside a transaction that is not the store's own may yet be rolled back.
  if (!in_transaction()) kept_of(connection_->counts[std::string(ledger)]) = *count;
  return count;
}

DbResult<std::int64_t> RegisterDb::count_blocks(std::string_view ledger) {
  return kept_count(ledger, sql::kCountBlocks, true);
}

DbResult<std::int64_t> RegisterDb::count_content_ok(std::string_view ledger) {
  return kept_count(ledger, sql::kCountContentOk, false);
}

DbResult<std::optional<std::uint64_t>> RegisterDb::next_unverified_height(std::string_view ledger,
                                                                          std::uint64_t from) {
  auto height = first_row(prepare_own(sql::kNextUnverifiedHeight, {ledger, height_param(from)}),
                          [](Statement& s) { return s.column_int64(0); });
  if (!height) return std::unexpected(std::move(height.error()));
  // No such height is an answer of its own, apart from an error.
  if (!*height) return std::nullopt;
  return static_cast<std::uint64_t>(**height);
}

DbResult<std::vector<std::string>> RegisterDb::stored_hashes(std::string_view ledger,
                                                             std::uint64_t first,
                                                             std::uint64_t last) {
  auto statement =
      prepare_own(sql::kStoredHashes, {ledger, height_param(first), height_param(last)});
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Gathers the whole range in memory; `visit_stored_hashes` runs the same query without building
  // the list.
  return collect_strings(*statement);
}

DbResult<std::int64_t> RegisterDb::count_in_range(std::string_view ledger, std::uint64_t first,
                                                  std::uint64_t last) {
  return count_of(
      prepare_own(sql::kCountInRange, {ledger, height_param(first), height_param(last)}));
}

DbResult<bool> RegisterDb::visit_stored_hashes(std::string_view ledger, std::uint64_t first,
                                               std::uint64_t last,
                                               const std::function<bool(std::string_view)>& visit) {
  auto statement =
      prepare_own(sql::kStoredHashes, {ledger, height_param(first), height_param(last)});
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The statement stays leased while `visit` runs. If `visit` asks this store for the same query,
  // it gets a different statement, and this one keeps its place.
  return visit_strings(*statement, visit);
}

}  // namespace orvanta
