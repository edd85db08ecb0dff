/*
 * Checks that a detail::Transaction stores its block only after commit, and that its destructor
 * undoes the work when the scope is left by an early return or an exception. Each case runs the
 * same insert and leaves in its own way; the test then looks at the block count through this
 * connection and a second one.
 */
#include "store/transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>

#include "store/store_fixture.h"

namespace orvanta {
namespace {

using test::make_block;

// How the scope that holds the transaction is left after storing one block.
enum class WayOut { kCommit, kReturnEarly, kException };

// `stored` is the expected outcome: whether the block is still there afterwards.
struct WayOutCase {
  const char* name;
  WayOut way;
  bool stored;
};

// GoogleTest finds this by its name and prints the case as a word instead of raw bytes.
void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

class TransactionTest : public test::TempDirTest,
                        public ::testing::WithParamInterface<WayOutCase> {};

void store_one_block_then_leave(RegisterDb& db, WayOut way) {
  // Declared before the statement and so destroyed after it: the insert is released by the time an
  // open transaction is ended.
  detail::Transaction transaction(db);
  ASSERT_TRUE(transaction.begin());
  const Block block = make_block("cold:zor", "1");
  auto insert =
      db.prepare(sql::kInsertBlock, {"cold:zor", std::int64_t{1}, block.header.v, block.header.prev,
                                     block.header.merkle_root, block.header.tx_count,
                                     block.header.ts, block.hash, block.signature});
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->step());
  switch (way) {
    case WayOut::kCommit:
      ASSERT_TRUE(transaction.commit());
      return;
    case WayOut::kReturnEarly:
      return;
    case WayOut::kException:
      throw std::runtime_error("out of memory");
  }
}

TEST_P(TransactionTest, EveryWayOutEndsTheTransaction) {
  const auto& c = GetParam();
  auto db = open_db();
  ASSERT_TRUE(db);
  try {
    store_one_block_then_leave(*db, c.way);
  } catch (const std::runtime_error&) {
    EXPECT_EQ(c.way, WayOut::kException);
  }
  // The count alone would not do: rows of a transaction still open are visible to its own
  // connection.
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(db->count_blocks("cold:zor").value(), c.stored ? 1 : 0);

  // A later statement is committed on its own, not swallowed by a transaction left open: a second
  // connection sees it.
  ASSERT_TRUE(db->meta_set("after", "1"));
  auto other = RegisterDb::open(db_path());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->meta_get("after").value(), "1");
  EXPECT_EQ(other->count_blocks("cold:zor").value(), c.stored ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TransactionTest,
                         ::testing::Values(WayOutCase{"Commit", WayOut::kCommit, true},
                                           WayOutCase{"ReturnEarly", WayOut::kReturnEarly, false},
                                           WayOutCase{"Exception", WayOut::kException, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta
