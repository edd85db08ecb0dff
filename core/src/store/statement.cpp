/*
 * Wraps one prepared SQLite statement: binding, stepping and typed column reads, with failures
 * returned as `DbError` values. Callers bind with `rebind`, call `step` until it yields false, and
 * read columns only while it last yielded true. `checked_column` guards both column readers, so
 * SQLite's silent type conversions never happen. The string helpers at the end run that loop over
 * column 0, and the destructor hands the statement back to its connection.
 */
#include <fmt/format.h>

#include <type_traits>

#include "orvanta/utf8.h"
#include "store/connection.h"

namespace orvanta {
namespace {

std::string_view storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

std::string DbError::text() const {
  if (!message.empty()) return message;
  return sqlite3_errstr(code);
}

// Extended result codes keep the primary code in their low byte. SQLITE_CORRUPT_VTAB, for one, is
// 267, and 267 & 0xff gives 11, SQLITE_CORRUPT, so the variants count as damage too.
bool DbError::is_damage() const {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Statement::Statement(detail::Connection* connection, std::string text, sqlite3_stmt* stmt)
    : connection_(connection), text_(std::move(text)), stmt_(stmt) {}

// The source must lose its `stmt_`, or both destructors would give the same statement back.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      text_(std::move(other.text_)),
      stmt_(other.stmt_),
      drops_counts_(other.drops_counts_) {
  other.stmt_ = nullptr;
}

// Uses the connection, which must therefore outlive its statements. A moved-from object has a null
// `stmt_` and returns nothing.
Statement::~Statement() {
  if (stmt_ != nullptr) connection_->give_back(std::move(text_), stmt_);
}

// The reset comes first because SQLite refuses to bind to a statement that is still in the middle
// of its rows. With the count checked, each parameter gets a fresh value; two placeholders and one
// value end in SQLITE_RANGE before anything is bound.
DbResult<void> Statement::rebind(std::initializer_list<SqlParam> params) {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(expected) != params.size()) {
    return std::unexpected(DbError{
        SQLITE_RANGE, fmt::format("wrong number of parameters: the statement takes {}, {} given",
                                  expected, params.size())});
  }
  // SQLite numbers bind parameters from 1, though it numbers result columns from 0.
  int position = 1;
  for (const SqlParam& param : params) {
    const int rc = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, position, value);
          } else {
            // SQLITE_TRANSIENT: the statement keeps its own copy past the caller's buffer.
            return sqlite3_bind_text64(stmt_, position, value.data(), value.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
          }
        },
        param);
    if (rc != SQLITE_OK) return std::unexpected(connection_->last_error());
    ++position;
  }
  return {};
}

DbResult<bool> Statement::step() {
  // Done before the step, so the counts are dropped even when the step fails.
  if (drops_counts_) connection_->counts.clear();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(connection_->last_error());
}

namespace {

// The index is checked first because SQLite leaves the column calls undefined outside the row's
// range. The type must match exactly: a NULL where text is wanted fails with "holds null, expected
// text" instead of turning into an empty value.
DbResult<int> checked_column(sqlite3_stmt* stmt, int index, int wanted) {
  if (index < 0 || index >= sqlite3_column_count(stmt)) {
    return std::unexpected(
        DbError{SQLITE_RANGE, fmt::format("column index {} out of range", index)});
  }
  const int type = sqlite3_column_type(stmt, index);
  if (type != wanted) {
    return std::unexpected(DbError{
        SQLITE_MISMATCH,
        fmt::format("column {} (`{}`) holds {}, expected {}", index,
                    sqlite3_column_name(stmt, index), storage_name(type), storage_name(wanted))});
  }
  return type;
}

}  // namespace

DbResult<std::string> Statement::column_text(int index) const {
  if (auto checked = checked_column(stmt_, index, SQLITE_TEXT); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  // Asked for after the text pointer, so the size belongs to the UTF-8 form just fetched. Using it
  // rather than a terminator keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return std::unexpected(connection_->last_error());
  const std::string_view value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  if (!is_valid_utf8(value)) {
    return std::unexpected(
        DbError{SQLITE_MISMATCH, fmt::format("column {} (`{}`) holds text that is not valid UTF-8",
                                             index, sqlite3_column_name(stmt_, index))});
  }
  // SQLite's buffer lasts only until the next step or reset, hence the copy.
  return std::string(value);
}

DbResult<std::int64_t> Statement::column_int64(int index) const {
  if (auto checked = checked_column(stmt_, index, SQLITE_INTEGER); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return sqlite3_column_int64(stmt_, index);
}

// Yields true when the rows ran out and false when `visit` stopped the walk. The view passed to
// `visit` dies after the call, so a visitor that keeps the text must copy it.
DbResult<bool> visit_strings(Statement& query, const std::function<bool(std::string_view)>& visit) {
  while (true) {
    auto row = query.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return true;
    auto text = query.column_text(0);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!visit(*text)) return false;
  }
}

DbResult<std::vector<std::string>> collect_strings(Statement& query) {
  std::vector<std::string> out;
  auto walked = visit_strings(query, [&out](std::string_view text) {
    out.emplace_back(text);
    return true;
  });
  // The visitor never stops the walk, so an error is the only outcome to tell apart. No rows give
  // an empty vector.
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

}  // namespace orvanta
