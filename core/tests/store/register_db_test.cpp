#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvanta/register_db.h"
#include "store/store_fixture.h"

namespace orvanta {
namespace {

using test::make_block;

// Adds nothing to its base; it gives these tests a suite name of their own. The folder is new for
// each test, so no rows carry over from one to the next.
class RegisterDbTest : public test::TempDirTest {};

// The first column of the first row as text; records a failure and gives "" when there is none.
std::string single_text(RegisterDb& db, std::string_view sql) {
  // No parameters can be bound here, so values stand in the SQL itself. Callers cast numbers to
  // TEXT because column_text checks the storage type of a value.
  auto s = db.prepare(sql, {});
  if (!s) {
    ADD_FAILURE() << sql << ": " << s.error().text();
    return "";
  }
  auto row = s->step();
  // Two failures end here: the step itself failed, or it succeeded without a row. The message
  // tells them apart, since row.error() may be read only in the first case.
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": " << (row ? std::string("no row") : row.error().text());
    return "";
  }
  auto text = s->column_text(0);
  // The streamed part runs only when the check fails, so text.error() is not touched on a good
  // result. This failure does not end the function, hence the fallback to "" below.
  EXPECT_TRUE(text) << sql << ": " << text.error().text();
  return text.value_or("");
}

TEST_F(RegisterDbTest, EmptyDatabaseAnswersNothing) {
  // Runs once on a file and once in memory. It calls RegisterDb::open directly because open_db
  // knows only the file path.
  for (const std::string& path : {db_path(), std::string(":memory:")}) {
    auto db = RegisterDb::open(path);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->apply_schema());
    EXPECT_EQ(db->stored_tip("cold:zor").value(), std::nullopt);
    EXPECT_EQ(db->load_stored_header("cold:zor", 0).value(), std::nullopt);
    EXPECT_EQ(db->meta_get("content_from:cold:zor").value(), std::nullopt);
    EXPECT_EQ(db->count_blocks("cold:zor").value(), 0);
    EXPECT_EQ(db->count_content_ok("cold:zor").value(), 0);
    EXPECT_EQ(db->next_unverified_height("cold:zor", 0).value(), std::nullopt);
    // A range without rows is an empty list and not nullopt, and marking a block that is not
    // stored succeeds with 0 rows changed.
    EXPECT_EQ(db->stored_hashes("cold:zor", 0, 100).value(), std::vector<std::string>{});
    EXPECT_EQ(db->mark_content_ok("cold:zor", 1).value(), 0);
  }
}

// WAL mode is kept in the database file, but synchronous and the busy timeout belong to a
// connection and must be set at each open. A synchronous value of 1 is SQLite's NORMAL, and the
// timeout is in milliseconds, so a locked database is retried for up to 5 seconds.
TEST_F(RegisterDbTest, FileDatabaseRunsInWalModeWithNormalSync) {
  auto db = open_db();
  ASSERT_TRUE(db);
  EXPECT_EQ(single_text(*db, "SELECT CAST(journal_mode AS TEXT) FROM pragma_journal_mode"), "wal");
  EXPECT_EQ(single_text(*db, "SELECT CAST(synchronous AS TEXT) FROM pragma_synchronous"), "1");
  EXPECT_EQ(single_text(*db, "SELECT CAST(timeout AS TEXT) FROM pragma_busy_timeout"), "5000");
}

TEST_F(RegisterDbTest, ContentCountReadsTheIndexNotTheTable) {
  auto db = open_db();
  ASSERT_TRUE(db);
  // EXPLAIN QUERY PLAN takes the same parameters as the query it explains, so the ledger has to be
  // bound although no rows are counted.
  auto plan = db->prepare("EXPLAIN QUERY PLAN " + std::string(sql::kCountContentOk), {"cold:zor"});
  ASSERT_TRUE(plan) << plan.error().text();
  // Column 3 of a plan row is its readable detail. A failed step ends the loop just as the last
  // row does; the search below then misses and prints what was gathered.
  std::string details;
  while (plan->step().value_or(false)) details += plan->column_text(3).value_or("") + ";";
  // COVERING means that the index alone answers the count, so its cost does not grow with the
  // width of the block rows.
  EXPECT_NE(details.find("COVERING INDEX blocks_content_ok"), std::string::npos) << details;
  // Only verified rows are in the index: a batch insert does not touch it.
  ASSERT_TRUE(db->insert_blocks(
      std::vector<Block>{make_block("cold:zor", "1"), make_block("cold:zor", "2")}));
  ASSERT_TRUE(db->mark_content_ok("cold:zor", 2));
  // INDEXED BY makes SQLite refuse the statement if it cannot use that index. The index leaves out
  // unverified rows, so the content_ok = 1 term is needed for it to qualify. Two blocks were
  // inserted and one was marked, which gives 1.
  EXPECT_EQ(single_text(*db,
                        "SELECT CAST(COUNT(*) AS TEXT) FROM blocks INDEXED BY "
                        "blocks_content_ok WHERE ledger = 'cold:zor' AND content_ok = 1"),
            "1");
  // The schema must leave no table or index under this other name.
  EXPECT_EQ(single_text(*db,
                        "SELECT CAST(COUNT(*) AS TEXT) FROM sqlite_master WHERE name = "
                        "'blocks_content'"),
            "0");
}

// If the name were taken as a plain path, "file:" and "?mode=rwc" would become part of it. Finding
// the file at db_path() itself shows that both were parsed as a URI; mode=rwc lets SQLite create
// it.
TEST_F(RegisterDbTest, OpenAcceptsUriFileNames) {
  auto db = RegisterDb::open("file:" + db_path() + "?mode=rwc");
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(db->apply_schema());
  EXPECT_TRUE(std::filesystem::exists(db_path()));
}

TEST_F(RegisterDbTest, OpenFailureCarriesSqliteMessage) {
  // SQLite creates a missing file but not a missing folder, so this open fails whatever the user's
  // rights are.
  auto db = RegisterDb::open((dir_ / "missing" / "register.db").string());
  ASSERT_FALSE(db);
  // The low byte of an extended result code is its primary code, so the check holds whether or not
  // extended codes are on.
  EXPECT_EQ(db.error().code & 0xff, SQLITE_CANTOPEN);
  EXPECT_EQ(db.error().text(), "unable to open database file");
}

TEST_F(RegisterDbTest, StoredTipIsTheGreatestHeightOfThatLedger) {
  auto db = open_db();
  ASSERT_TRUE(db);
  const std::vector<Block> zor = {make_block("cold:zor", "1"), make_block("cold:zor", "2"),
                                  make_block("cold:zor", "10")};
  const std::vector<Block> zoc = {make_block("cold:zoc", "50")};
  ASSERT_TRUE(db->insert_blocks(zor));
  ASSERT_TRUE(db->insert_blocks(zoc));
  // 10 > 2 as numbers, though "10" < "2" as texts.
  EXPECT_EQ(db->stored_tip("cold:zor").value(), (StoredTip{10, "hash:cold:zor:10"}));
  EXPECT_EQ(db->stored_tip("cold:zoc").value(), (StoredTip{50, "hash:cold:zoc:50"}));
  EXPECT_EQ(db->stored_tip("cold:other").value(), std::nullopt);
}

TEST_F(RegisterDbTest, LoadStoredHeaderGivesBackTheTextsWithPlainDecimalHeight) {
  auto db = open_db();
  ASSERT_TRUE(db);
  // The height text is parsed to the number 7, while prev, merkle_root and hash were built by
  // make_block from "+007" and must come back with that text unchanged. The tag puts a two-byte
  // UTF-8 character into several fields.
  Block stored = make_block("cold:zor", "+007", "\xc3\xa9");
  // An empty text has to come back as an empty text, not as a missing value.
  stored.header.ts = "";
  // The greatest value of a signed 64-bit integer, which is also the greatest integer SQLite
  // stores.
  Block big = make_block("cold:zor", "9223372036854775807");
  ASSERT_TRUE(db->insert_blocks(std::vector<Block>{stored, big}));

  auto loaded = db->load_stored_header("cold:zor", 7);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_TRUE(loaded->has_value());
  Block expected = stored;
  expected.header.height = "7";
  // The first star opens the result, the second the optional. Only the height differs from what
  // was stored: "+007" went in, "7" comes out.
  EXPECT_EQ(**loaded, expected);

  auto loaded_big = db->load_stored_header("cold:zor", 9223372036854775807u);
  ASSERT_TRUE(loaded_big && loaded_big->has_value());
  EXPECT_EQ(**loaded_big, big);

  EXPECT_EQ(db->load_stored_header("cold:zoc", 7).value(), std::nullopt);
  EXPECT_EQ(db->load_stored_header("cold:zor", 8).value(), std::nullopt);
}

TEST_F(RegisterDbTest, MetaSetTwiceLeavesOneRowWithTheSecondValue) {
  auto db = open_db();
  ASSERT_TRUE(db);
  // The answer is the number of rows changed. It is 1 for a new key and for a replaced one, so it
  // cannot be used to tell the two apart.
  EXPECT_EQ(db->meta_set("operator_pem:cold:zor", "first").value(), 1);
  EXPECT_EQ(db->meta_set("operator_pem:cold:zor", "second").value(), 1);
  EXPECT_EQ(db->meta_get("operator_pem:cold:zor").value(), "second");
  EXPECT_EQ(single_text(*db, "SELECT CAST(COUNT(*) AS TEXT) FROM meta"), "1");
  EXPECT_EQ(db->meta_set("alarm:cold:zor:5:hash_mismatch", "").value(), 1);
  // An empty value is a value: callers can tell a key set to "" from a key that was never set.
  EXPECT_EQ(db->meta_get("alarm:cold:zor:5:hash_mismatch").value(), "");
  // Keys are compared with regard to case.
  EXPECT_EQ(db->meta_get("Operator_pem:cold:zor").value(), std::nullopt);
}

TEST_F(RegisterDbTest, ContentFlagsCountsAndNextUnverifiedHeight) {
  auto db = open_db();
  ASSERT_TRUE(db);
  std::vector<Block> blocks;
  for (int h = 1; h <= 5; ++h) blocks.push_back(make_block("cold:zor", std::to_string(h)));
  ASSERT_TRUE(db->insert_blocks(blocks));
  ASSERT_TRUE(db->insert_blocks(std::vector<Block>{make_block("cold:zoc", "1")}));

  EXPECT_EQ(db->mark_content_ok("cold:zor", 2).value(), 1);
  EXPECT_EQ(db->mark_content_ok("cold:zor", 3).value(), 1);
  EXPECT_EQ(db->mark_content_ok("cold:zor", 3).value(), 1);  // already set: still the one row
  // Height 9 is not stored, so no row changes, and this is not an error.
  EXPECT_EQ(db->mark_content_ok("cold:zor", 9).value(), 0);
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 5);
  EXPECT_EQ(db->count_content_ok("cold:zor").value(), 2);
  EXPECT_EQ(db->count_content_ok("cold:zoc").value(), 0);

  EXPECT_EQ(db->next_unverified_height("cold:zor", 0).value(), 1u);
  // The search starts at the given height and includes it. With 2 and 3 verified, a start at 2
  // passes over both and finds 4, while a start at 5 finds 5 itself.
  EXPECT_EQ(db->next_unverified_height("cold:zor", 2).value(), 4u);
  EXPECT_EQ(db->next_unverified_height("cold:zor", 5).value(), 5u);
  EXPECT_EQ(db->next_unverified_height("cold:zor", 6).value(), std::nullopt);
  for (int h : {1, 4, 5}) ASSERT_EQ(db->mark_content_ok("cold:zor", h).value(), 1);
  EXPECT_EQ(db->next_unverified_height("cold:zor", 0).value(), std::nullopt);
  // Verifying all of zor leaves zoc's block 1 unverified.
  EXPECT_EQ(db->next_unverified_height("cold:zoc", 0).value(), 1u);
}

TEST_F(RegisterDbTest, StoredHashesOfARange) {
  auto db = open_db();
  ASSERT_TRUE(db);
  std::vector<Block> blocks;
  for (const char* h : {"1", "2", "4", "7"}) blocks.push_back(make_block("cold:zor", h));
  ASSERT_TRUE(db->insert_blocks(blocks));
  // Height 3 exists only in the other ledger, so the range 3..3 below would give a hash if the
  // ledger were not part of the query.
  ASSERT_TRUE(db->insert_blocks(std::vector<Block>{make_block("cold:zoc", "3")}));

  struct Case {
    std::uint64_t first, last;
    std::vector<std::string> hashes;
  };
  // Both ends belong to the range: 2..5 takes heights 2 and 4. A range whose first is greater than
  // its last, such as 5..2, is empty and not an error.
  const std::vector<Case> cases = {
      {1, 7, {"hash:cold:zor:1", "hash:cold:zor:2", "hash:cold:zor:4", "hash:cold:zor:7"}},
      {2, 5, {"hash:cold:zor:2", "hash:cold:zor:4"}},
      {3, 3, {}},
      {4, 4, {"hash:cold:zor:4"}},
      {5, 2, {}},
      {8, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    EXPECT_EQ(db->stored_hashes("cold:zor", c.first, c.last).value(), c.hashes);
    EXPECT_EQ(db->count_in_range("cold:zor", c.first, c.last).value(),
              static_cast<std::int64_t>(c.hashes.size()));
    std::vector<std::string> visited;
    // The three ways to read a range must agree for each case. The visitor returns true to go on,
    // and the final true says that it was not stopped early. The view is copied into a string, so
    // nothing here depends on how long it stays valid.
    EXPECT_TRUE(db->visit_stored_hashes("cold:zor", c.first, c.last, [&](std::string_view hash) {
                    visited.emplace_back(hash);
                    return true;
                  }).value());
    EXPECT_EQ(visited, c.hashes);
  }
}

TEST_F(RegisterDbTest, ReopeningAFileKeepsEveryRow) {
  {
    // The inner scope closes this connection before the next one opens, so the rows read
    // afterwards come from the file.
    auto db = open_db();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->insert_blocks(
        std::vector<Block>{make_block("cold:zor", "1"), make_block("cold:zor", "2")}));
    ASSERT_TRUE(db->mark_content_ok("cold:zor", 2));
    ASSERT_TRUE(db->meta_set("content_from:cold:zor", "2"));
  }
  auto db = open_db();  // applies the schema again
  ASSERT_TRUE(db);
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 2);
  EXPECT_EQ(db->count_content_ok("cold:zor").value(), 1);
  EXPECT_EQ(db->meta_get("content_from:cold:zor").value(), "2");
  EXPECT_EQ(db->stored_tip("cold:zor").value(), (StoredTip{2, "hash:cold:zor:2"}));
  EXPECT_EQ(single_text(*db, "SELECT CAST(journal_mode AS TEXT) FROM pragma_journal_mode"), "wal");
}

TEST_F(RegisterDbTest, MovedConnectionKeepsWorking) {
  auto first = open_db();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->meta_set("k", "v"));
  // Locals end in reverse order: second closes the connection, and then the emptied first is
  // destroyed, which must not close it again.
  RegisterDb second = std::move(*first);
  EXPECT_EQ(second.meta_get("k").value(), "v");
}

// A checkpoint moves the rows from the write-ahead log into the database file, and it changes no
// row, so what the connection keeps of the counts stays.
TEST_F(RegisterDbTest, CheckpointFillsTheDatabaseFileAndChangesNoRow) {
  auto db = open_db();
  ASSERT_TRUE(db);
  std::vector<Block> batch;
  for (int h = 0; h < 500; ++h) batch.push_back(make_block("cold:zor", std::to_string(h)));
  ASSERT_TRUE(db->insert_blocks(batch));
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 500);
  // This is the size of the main file alone; the log is a separate file beside it.
  const auto before = std::filesystem::file_size(db_path());
  ASSERT_TRUE(db->checkpoint());
  // The growth must exceed 8 times 4096, that is 32768 bytes, so a change of a page or two does
  // not pass for the whole batch.
  EXPECT_GT(std::filesystem::file_size(db_path()), before + 8 * 4096);
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 500);
  // Heights start at 0, so 500 blocks end at 499.
  EXPECT_EQ(db->stored_tip("cold:zor").value()->height, 499u);
}

}  // namespace
}  // namespace orvanta
