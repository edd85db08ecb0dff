// The block and content counts are kept by the connection, counted once and then followed; they
// must always equal what the two count statements give, whatever mix of batches, marks, restarts
// and statements of other kinds comes along.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvanta/register_db.h"
#include "store/store_fixture.h"

namespace orvanta {
namespace {

using test::make_block;

const std::vector<std::string> kLedgers = {"cold:zor", "cold:zoc"};

class KeptCountsTest : public test::TempDirTest {
 protected:
  // What the count statements give right now, run as they are.
  std::int64_t counted(RegisterDb& db, std::string_view sql, const std::string& ledger) {
    auto statement = db.prepare(sql, {ledger});
    EXPECT_TRUE(statement.has_value());
    if (!statement) return -1;
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    return statement->column_int64(0).value_or(-1);
  }

  void expect_counts_match(RegisterDb& db, const std::string& why) {
    for (const auto& ledger : kLedgers) {
      SCOPED_TRACE(why + " " + ledger);
      EXPECT_EQ(db.count_blocks(ledger).value(), counted(db, sql::kCountBlocks, ledger));
      EXPECT_EQ(db.count_content_ok(ledger).value(), counted(db, sql::kCountContentOk, ledger));
    }
  }
};

TEST_F(KeptCountsTest, EqualTheStatementsThroughARandomMix) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::filesystem::remove(db_path());
    std::filesystem::remove(db_path() + "-wal");
    std::filesystem::remove(db_path() + "-shm");
    std::mt19937 random(seed);
    const auto pick = [&](std::uint64_t below) {
      return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random);
    };
    std::optional<RegisterDb> db = open_db();
    ASSERT_TRUE(db);
    std::vector<std::uint64_t> next(kLedgers.size(), 0);  // heights stored so far per ledger

    for (int step = 0; step < 200; ++step) {
      const std::size_t l = pick(kLedgers.size());
      const std::string& ledger = kLedgers[l];
      std::string what;
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: {
          // A batch continuing the ledger, or one that collides with a stored height and so
          // stores nothing.
          const bool collide = next[l] > 0 && pick(4) == 0;
          const std::uint64_t from = collide ? pick(next[l]) : next[l];
          std::vector<Block> batch;
          for (std::uint64_t h = from, n = 1 + pick(40); h < from + n; ++h) {
            batch.push_back(make_block(ledger, std::to_string(h)));
          }
          const bool stored = db->insert_blocks(batch).has_value();
          EXPECT_EQ(stored, !collide);
          if (stored) next[l] = from + batch.size();
          what = collide ? "colliding batch" : "batch";
          break;
        }
        case 3:
        case 4:
        case 5:
          // A mark through the store: a first mark, a repeated one, or a block not stored.
          ASSERT_TRUE(db->mark_content_ok(ledger, pick(next[l] + 3)).has_value());
          what = "mark";
          break;
        case 6:
          db.reset();
          db = open_db();
          ASSERT_TRUE(db);
          what = "restart";
          break;
        case 7: {
          // Statements the store does not follow, written directly.
          if (pick(2) == 0) {
            ASSERT_TRUE(db->execute("UPDATE blocks SET content_ok = 0 WHERE height % 3 = 0"));
          } else {
            auto statement =
                db->prepare("UPDATE blocks SET content_ok = 1 WHERE ledger = ?1 AND height < ?2",
                            {ledger, static_cast<std::int64_t>(pick(next[l] + 1))});
            ASSERT_TRUE(statement);
            // Counted between the statement's preparation and its step: the step still counts.
            expect_counts_match(*db, "prepared write pending");
            ASSERT_TRUE(statement->step());
          }
          what = "direct write";
          break;
        }
        case 8: {
          // Marks inside a transaction that is not the store's own, then rolled back or committed.
          ASSERT_TRUE(db->execute("BEGIN"));
          ASSERT_TRUE(db->mark_content_ok(ledger, pick(next[l] + 1)).has_value());
          expect_counts_match(*db, "inside a transaction");
          ASSERT_TRUE(db->mark_content_ok(ledger, pick(next[l] + 1)).has_value());
          ASSERT_TRUE(db->execute(pick(2) == 0 ? "ROLLBACK" : "COMMIT"));
          what = "foreign transaction";
          break;
        }
        default:
          // Only asked: the counts are kept from here on.
          (void)db->count_blocks(ledger);
          (void)db->count_content_ok(ledger);
          what = "asked";
          break;
      }
      expect_counts_match(*db, "after " + what + " at step " + std::to_string(step));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The counts are the connection's own: once counted, they follow what this connection does and
// are not read again, so a row written behind its back by a second connection stays unseen until
// it counts afresh. (The node keeps one connection for the life of the process.)
TEST_F(KeptCountsTest, AreKeptNotCountedAgain) {
  auto db = open_db();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->insert_blocks(std::vector<Block>{make_block("cold:zor", "0")}));
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 1);
  {
    auto other = open_db();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->insert_blocks(std::vector<Block>{make_block("cold:zor", "1")}));
  }
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 1);
  ASSERT_TRUE(db->insert_blocks(std::vector<Block>{make_block("cold:zor", "2")}));
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 2);
  auto reopened = open_db();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->count_blocks("cold:zor").value(), 3);
}

}  // namespace
}  // namespace orvanta
