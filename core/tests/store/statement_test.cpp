/*
 * Checks prepared statements as RegisterDb hands them out: binding, stepping, reading columns, and
 * going back to a cache for reuse. Each test prepares SQL on a fresh in-memory database, steps the
 * statement, and reads columns of the current row. Errors are expected as values with an SQLite
 * code and a message, from whichever stage found them. Several tests run the same SQL text again,
 * because a statement taken from the cache must show nothing of its earlier use. collect_strings
 * and visit_strings are tested as loops over the first column.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "orvanta/register_db.h"
#include "store/store_fixture.h"

namespace orvanta {
namespace {

// Holds one open connection per test. The optional is filled in SetUp; if an ASSERT fails there,
// GoogleTest does not run the test body, so db() is not called on an empty optional.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = RegisterDb::open(":memory:");
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(db_->apply_schema());
  }
  RegisterDb& db() { return *db_; }

  std::optional<RegisterDb> db_;
};

// Folds every outcome into one string, so that one EXPECT_EQ can tell a value from "no row" or an
// error and print which it was. The result is a copy and outlives the statement.
std::string text_of(RegisterDb& db, std::string_view sql, std::initializer_list<SqlParam> params) {
  auto s = db.prepare(sql, params);
  if (!s) return "error: " + s.error().text();
  auto row = s->step();
  if (!row) return "error: " + row.error().text();
  if (!*row) return "no row";
  auto text = s->column_text(0);
  return text ? *text : "error: " + text.error().text();
}

TEST_F(StatementTest, ParameterCountMustMatch) {
  std::vector<DbResult<Statement>> attempts;
  // Room for all five at once, so that no push has to move the results already held.
  attempts.reserve(5);
  attempts.push_back(db().prepare(sql::kMetaSet, {"k"}));
  attempts.push_back(db().prepare(sql::kMetaSet, {"k", "v", "extra"}));
  attempts.push_back(db().prepare(sql::kMetaGet, {}));
  attempts.push_back(db().prepare("SELECT 1", {"x"}));
  // SQLite would treat parameters left unbound as NULL, so without the count check a short list
  // like this one would go unnoticed until the statement ran.
  attempts.push_back(db().prepare(sql::kInsertBlock, {"cold:zor", std::int64_t{1}}));
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    ASSERT_FALSE(attempts[i]) << i;
    EXPECT_EQ(attempts[i].error().code, SQLITE_RANGE) << i;
    EXPECT_NE(attempts[i].error().text().find("wrong number of parameters"), std::string::npos);
  }
  // Nothing ran, and the statements still work with the right count.
  EXPECT_EQ(db().count_blocks("cold:zor").value(), 0);
  EXPECT_EQ(db().meta_get("k").value(), std::nullopt);
  EXPECT_EQ(db().meta_set("k", "v").value(), 1);
  EXPECT_EQ(db().meta_get("k").value(), "v");
}

TEST_F(StatementTest, SqlErrorsCarrySqliteMessage) {
  // Both errors here are found while preparing, before any step: first the grammar, then a column
  // name that the schema does not have.
  auto s = db().prepare("SELEC 1", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, SQLITE_ERROR);
  EXPECT_EQ(s.error().text(), "near \"SELEC\": syntax error");
  auto missing = db().prepare("SELECT nope FROM blocks", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no such column: nope");
}

TEST_F(StatementTest, CacheServesMoreDistinctStatementsThanItHolds) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      // Forty different texts come round three times. Whether a statement is still cached or
      // prepared anew, it must use the value bound now: round 2 with i = 7 gives "r2-7", not
      // "r1-7".
      const std::string sql = "SELECT ?1 || '-" + std::to_string(i) + "'";
      // The view points into a temporary string, which lives until the end of this full expression
      // and so through the whole call.
      EXPECT_EQ(text_of(db(), sql, {std::string_view("r" + std::to_string(round))}),
                "r" + std::to_string(round) + "-" + std::to_string(i));
    }
  }
}

TEST_F(StatementTest, ReusedStatementSeesNewValuesAndStartsAfresh) {
  ASSERT_TRUE(db().meta_set("a", "1"));
  ASSERT_TRUE(db().meta_set("b", "2"));
  {
    // Left in the middle of its rows: going back to the cache must reset it.
    auto s = db().prepare("SELECT key FROM meta ORDER BY key", {});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->column_text(0).value(), "a");
  }
  auto again = db().prepare("SELECT key FROM meta ORDER BY key", {});
  ASSERT_TRUE(again);
  // A statement that had not been reset would go on after "a" and give only "b".
  EXPECT_EQ(collect_strings(*again).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(text_of(db(), sql::kMetaGet, {"a"}), "1");
  EXPECT_EQ(text_of(db(), sql::kMetaGet, {"b"}), "2");
  EXPECT_EQ(text_of(db(), sql::kMetaGet, {"c"}), "no row");
}

TEST_F(StatementTest, SameTextInUseTwiceAtOnce) {
  auto outer = db().prepare("SELECT ?1", {"outer"});
  // The first statement is still alive, so the second must be a separate one. If they shared one,
  // binding "inner" would disturb the value "outer" that is read below.
  auto inner = db().prepare("SELECT ?1", {"inner"});
  ASSERT_TRUE(outer && inner);
  ASSERT_TRUE(outer->step().value());
  ASSERT_TRUE(inner->step().value());
  EXPECT_EQ(outer->column_text(0).value(), "outer");
  EXPECT_EQ(inner->column_text(0).value(), "inner");
}

TEST_F(StatementTest, RebindRunsTheSameStatementAgain) {
  auto s = db().prepare("SELECT ?1 + ?2", {std::int64_t{1}, std::int64_t{2}});
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->step().value());
  EXPECT_EQ(s->column_int64(0).value(), 3);
  // SQLite refuses to bind to a statement that is in the middle of its rows, so rebind has to
  // reset it first. Then 40 + 2 gives 42.
  ASSERT_TRUE(s->rebind({std::int64_t{40}, std::int64_t{2}}));
  ASSERT_TRUE(s->step().value());
  EXPECT_EQ(s->column_int64(0).value(), 42);
  // The count is checked on rebind just as on prepare.
  auto wrong = s->rebind({std::int64_t{1}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, SQLITE_RANGE);
}

TEST_F(StatementTest, ColumnsOfTheWrongStorageTypeAreErrorsNamingTheColumn) {
  // A TEXT column keeps a blob as a blob, and CAST to TEXT only relabels the bytes without
  // checking them. That is how text with a broken sequence, an overlong form or a surrogate gets
  // into the table.
  ASSERT_TRUE(db().execute(
      "INSERT INTO meta (key, value) VALUES ('blob', X'41'), ('bad_utf8', CAST(X'C328' AS TEXT)),"
      " ('overlong', CAST(X'C0AF' AS TEXT)), ('surrogate', CAST(X'EDA080' AS TEXT)),"
      " ('real', 1.5)"));
  // A column's declared type is only a preference in SQLite: text that does not look like a number
  // stays text even where an integer is expected. Each row spoils one column, height in the first
  // and hash in the second.
  ASSERT_TRUE(db().execute(
      "INSERT INTO blocks (ledger, height, v, prev, merkle_root, tx_count, ts, hash, signature)"
      " VALUES ('cold:zor', 'not a number', '1', 'p', 'm', '0', 't', 'h', 's'),"
      " ('cold:zoc', 5, '1', 'p', 'm', '0', 't', X'00', 's')"));

  struct Case {
    std::string key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blob", "column 0 (`value`) holds blob, expected text"},
      {"bad_utf8", "column 0 (`value`) holds text that is not valid UTF-8"},
      {"overlong", "column 0 (`value`) holds text that is not valid UTF-8"},
      {"surrogate", "column 0 (`value`) holds text that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto value = db().meta_get(c.key);
    ASSERT_FALSE(value) << c.key;
    EXPECT_EQ(value.error().code, SQLITE_MISMATCH);
    EXPECT_EQ(value.error().text(), c.message);
  }
  // A TEXT column converts a number put into it, so this one reads as text.
  EXPECT_EQ(db().meta_get("real").value(), "1.5");

  auto tip = db().stored_tip("cold:zor");
  ASSERT_FALSE(tip);
  EXPECT_EQ(tip.error().text(), "column 0 (`height`) holds text, expected integer");
  // The height 5 is good here, so reading gets past column 0 and the error names column 1.
  auto hash = db().stored_tip("cold:zoc");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().text(), "column 1 (`hash`) holds blob, expected text");
}

TEST_F(StatementTest, ColumnIndexOutOfRange) {
  auto s = db().prepare("SELECT 'x'", {});
  ASSERT_TRUE(s && s->step().value());
  // With one column, 1 is just past the end and -1 lies before the start. SQLite leaves such reads
  // undefined, so the index is checked first.
  EXPECT_FALSE(s->column_text(1));
  EXPECT_FALSE(s->column_text(-1));
  EXPECT_EQ(s->column_int64(1).error().code, SQLITE_RANGE);
}

TEST_F(StatementTest, CollectStringsReturnsAllRowsOrTheFirstError) {
  auto good = db().prepare("SELECT 'a' UNION ALL SELECT '' UNION ALL SELECT 'c'", {});
  ASSERT_TRUE(good);
  // The empty string in the middle is kept and does not end the list.
  EXPECT_EQ(collect_strings(*good).value(), (std::vector<std::string>{"a", "", "c"}));

  auto none = db().prepare("SELECT 'a' WHERE 0", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(collect_strings(*none).value(), std::vector<std::string>{});

  auto bad = db().prepare("SELECT 'a' UNION ALL SELECT X'00' UNION ALL SELECT 'c'", {});
  ASSERT_TRUE(bad);
  auto collected = collect_strings(*bad);
  // The "a" read before the blob is not handed back: the caller gets the full list or an error.
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().code, SQLITE_MISMATCH);
}

TEST_F(StatementTest, VisitStringsStopsWhenTheVisitorSaysSoAndEndsAtTheFirstError) {
  const std::string_view three = "SELECT 'a' UNION ALL SELECT 'b' UNION ALL SELECT 'c'";
  std::vector<std::string> seen;
  auto all = db().prepare(three, {});
  ASSERT_TRUE(all);
  EXPECT_TRUE(visit_strings(*all, [&](std::string_view t) {
                seen.emplace_back(t);
                return true;
              }).value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

  seen.clear();
  auto stopped = db().prepare(three, {});
  ASSERT_TRUE(stopped);
  // A result of false means that the visitor stopped the loop, which is not an error. The row that
  // made it stop has already been seen, so "b" is in the list and "c" is not.
  EXPECT_FALSE(visit_strings(*stopped, [&](std::string_view t) {
                 seen.emplace_back(t);
                 return t != "b";
               }).value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  seen.clear();
  auto bad = db().prepare("SELECT 'a' UNION ALL SELECT X'00' UNION ALL SELECT 'c'", {});
  ASSERT_TRUE(bad);
  auto visited = visit_strings(*bad, [&](std::string_view t) {
    seen.emplace_back(t);
    return true;
  });
  ASSERT_FALSE(visited);
  EXPECT_EQ(visited.error().code, SQLITE_MISMATCH);
  // Unlike with collect_strings, rows before the error have already reached the visitor, so a
  // caller must be ready to discard them.
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

TEST_F(StatementTest, StepFailureCarriesSqliteMessage) {
  // The argument is the least 64-bit integer, whose absolute value does not fit in 64 bits.
  // Preparing succeeds, and the error appears only at the step.
  auto s = db().prepare("SELECT abs(-9223372036854775807 - 1)", {});
  ASSERT_TRUE(s);
  auto row = s->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().text(), "integer overflow");
}

TEST_F(StatementTest, FailedStatementGoesBackToTheCacheAndRunsAgain) {
  ASSERT_TRUE(db().meta_set("k", "v"));
  // The second round takes up the text that has just failed. sqlite3_reset reports the last step's
  // error once more, and that must not spoil the statement for its next use.
  for (int i = 0; i < 2; ++i) {
    auto s = db().prepare("INSERT INTO meta (key, value) VALUES (?1, ?2)", {"k", "w"});
    ASSERT_TRUE(s);
    auto row = s->step();
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(row.error().text(), "UNIQUE constraint failed: meta.key");
  }
  auto s = db().prepare("INSERT INTO meta (key, value) VALUES (?1, ?2)", {"k2", "w"});
  ASSERT_TRUE(s);
  // An INSERT gives no rows, so false here means that it finished, not that it failed.
  EXPECT_EQ(s->step().value(), false);
  EXPECT_EQ(db().meta_get("k2").value(), "w");
}

}  // namespace
}  // namespace orvanta
