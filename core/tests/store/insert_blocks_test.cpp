/*
 * Checks that insert_blocks stores a batch whole or not at all. The fixture opens a database in a
 * temporary folder for each test, and the tests go through that one connection, with a second one
 * where committed rows have to be seen from outside. The parameterized test feeds batches that
 * fail part-way and then inserts a good batch, which shows both that the rollback was complete and
 * that the connection is still usable. The rest covers empty batches, equal heights in two
 * ledgers, a transaction opened by the caller and how heights are stored.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvanta/register_db.h"
#include "store/store_fixture.h"

namespace orvanta {
namespace {

using test::make_block;

class InsertBlocksTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function. The macro passes it on,
    // so no database is opened without a prepared folder.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    db_ = open_db();
    ASSERT_TRUE(db_);
  }
  // Valid only once SetUp has passed; gtest skips the test body when SetUp fails fatally.
  RegisterDb& db() { return *db_; }

  std::optional<RegisterDb> db_;
};

// Heights are given as text and passed on as they are, so a test can use spellings such as "007"
// or "+12".
std::vector<Block> heights(const std::string& ledger, std::initializer_list<const char*> hs) {
  std::vector<Block> out;
  for (const char* h : hs) out.push_back(make_block(ledger, h));
  return out;
}

TEST_F(InsertBlocksTest, StoresTheWholeBatchUnverified) {
  ASSERT_TRUE(db().insert_blocks(heights("cold:zor", {"1", "2", "3"})));
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(db().count_blocks("cold:zor").value(), 3);
  EXPECT_EQ(db().count_content_ok("cold:zor").value(), 0);
  // No block is marked yet, so the search from 0 stops at the lowest stored height, 1.
  EXPECT_EQ(db().next_unverified_height("cold:zor", 0).value(), 1u);
  EXPECT_EQ(db().load_stored_header("cold:zor", 2).value(), make_block("cold:zor", "2"));
  // The rows are committed: a second connection sees them.
  auto other = RegisterDb::open(db_path());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->count_blocks("cold:zor").value(), 3);
}

TEST_F(InsertBlocksTest, EmptyBatchStoresNothing) {
  ASSERT_TRUE(db().insert_blocks({}));
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(db().count_blocks("cold:zor").value(), 0);
}

TEST_F(InsertBlocksTest, SameHeightInTwoLedgersIsNoCollision) {
  ASSERT_TRUE(db().insert_blocks(heights("cold:zor", {"1"})));
  ASSERT_TRUE(db().insert_blocks(heights("cold:zoc", {"1"})));
  // Ledger and height form the key together, so height 1 may exist once in each ledger.
  EXPECT_EQ(db().count_blocks("cold:zoc").value(), 1);
}

// A batch that fails part-way: the error comes back as it is, the transaction is rolled back so
// that none of the batch is stored, and the connection with its cached INSERT still works.
struct BadBatch {
  std::string name;
  std::vector<const char*> stored_before;  // heights in "cold:zor" before the batch
  std::vector<const char*> batch;          // heights of the batch in "cold:zor"
  // The extended SQLite result code, compared without masking.
  int code;
  std::string text;
};

class InsertBadBatchTest : public InsertBlocksTest,
                           public ::testing::WithParamInterface<BadBatch> {};

TEST_P(InsertBadBatchTest, FailsAndLeavesNoneStored) {
  const BadBatch& c = GetParam();
  std::vector<Block> before;
  std::vector<std::string> before_hashes;
  for (const char* h : c.stored_before) {
    // The hashes are noted along with the blocks, so the check after the failure covers which rows
    // remain and not just how many.
    before.push_back(make_block("cold:zor", h));
    before_hashes.push_back(before.back().hash);
  }
  ASSERT_TRUE(db().insert_blocks(before));
  std::vector<Block> batch;
  for (const char* h : c.batch) batch.push_back(make_block("cold:zor", h));

  auto result = db().insert_blocks(batch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, c.code);
  EXPECT_EQ(result.error().text(), c.text);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(db().count_blocks("cold:zor").value(), static_cast<std::int64_t>(before.size()));
  EXPECT_EQ(db().stored_hashes("cold:zor", 0, INT64_MAX).value(), before_hashes);

  // Heights 3 and 4 must not be in stored_before. In the first case, 5 is stored and the batch 3,
  // 4, 5, 6 fails at its third block; had 3 and 4 survived the rollback, this insert would
  // collide. It succeeds, and the count goes from 1 to 3.
  ASSERT_TRUE(db().insert_blocks(heights("cold:zor", {"3", "4"})));
  EXPECT_EQ(db().count_blocks("cold:zor").value(), static_cast<std::int64_t>(before.size()) + 2);
}

// "+2" is read as 2 and so collides with the "2" before it in the same batch. In the last two
// cases the first height is valid, so the failure comes after a good block and that block must
// vanish too.
INSTANTIATE_TEST_SUITE_P(
    Batches, InsertBadBatchTest,
    ::testing::Values(BadBatch{"CollisionOfTheThirdBlock",
                               {"5"},
                               {"3", "4", "5", "6"},
                               SQLITE_CONSTRAINT_PRIMARYKEY,
                               "UNIQUE constraint failed: blocks.ledger, blocks.height"},
                      BadBatch{"CollisionInsideTheBatch",
                               {},
                               {"1", "2", "+2"},
                               SQLITE_CONSTRAINT_PRIMARYKEY,
                               "UNIQUE constraint failed: blocks.ledger, blocks.height"},
                      BadBatch{"UnreadableHeight",
                               {},
                               {"1", "x2"},
                               SQLITE_MISMATCH,
                               "height `x2` is not a decimal number"},
                      // 2^63 would wrap to a negative row height; the batch is refused instead.
                      BadBatch{"HeightBeyondSignedRange",
                               {},
                               {"9223372036854775807", "9223372036854775808"},
                               SQLITE_TOOBIG,
                               "height 9223372036854775808 is too large to store"}),
    [](const ::testing::TestParamInfo<BadBatch>& info) { return info.param.name; });

// A failing BEGIN is returned as it is; the transaction that made it fail is not ours to end.
TEST_F(InsertBlocksTest, BeginFailureIsReturnedAndTouchesNothing) {
  ASSERT_TRUE(db().execute("BEGIN"));
  // A write inside the caller's transaction. That it can be committed below shows that
  // insert_blocks did not roll it back when its own BEGIN failed.
  ASSERT_TRUE(db().meta_set("k", "v"));
  auto result = db().insert_blocks(heights("cold:zor", {"1"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "cannot start a transaction within a transaction");
  EXPECT_TRUE(db().in_transaction());
  ASSERT_TRUE(db().execute("COMMIT"));
  EXPECT_EQ(db().meta_get("k").value(), "v");
  EXPECT_EQ(db().count_blocks("cold:zor").value(), 0);
}

TEST_F(InsertBlocksTest, HeightsAreStoredAsIntegers) {
  // Leading zeros and a plus sign are lost on the way in: "007" becomes 7 and "+12" becomes 12.
  // Kept as text, "+12" would sort before "007", because '+' comes before '0'.
  ASSERT_TRUE(db().insert_blocks(heights("cold:zor", {"007", "+12"})));
  auto s = db().prepare("SELECT typeof(height) || ':' || height FROM blocks ORDER BY height", {});
  ASSERT_TRUE(s);
  EXPECT_EQ(collect_strings(*s).value(), (std::vector<std::string>{"integer:7", "integer:12"}));
}

}  // namespace
}  // namespace orvanta
