/*
 * Checks what happens to a register database that is damaged: it is moved aside under a name with
 * the UTC time, with its "-wal" and "-shm", and a fresh copy takes its place. Damage is met in two
 * ways: open_register_copy finds it and replaces the file itself, or a running connection notes it
 * in damage() and replace_damaged_copy swaps the file under that same connection. Other tests
 * cover the states around this: failures that are no damage, a connection without a copy, reading
 * the meta of a kept file, and probing whether writing is possible.
 */
#include "orvanta/register_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "store/damage_helpers.h"
#include "store/store_fixture.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::make_block;

// Milliseconds since the epoch. kKeptSuffix spells out the same moment, so the two have to be
// changed together.
constexpr std::uint64_t kNow = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
constexpr const char* kKeptSuffix = ".damaged-20231114-221320";

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails but a missing file is not reported as such.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the bytes are in
  // the file before the next step opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Blocks of "cold:zor" with the heights 0 to count - 1.
std::vector<Block> blocks(std::uint64_t count) {
  std::vector<Block> out;
  for (std::uint64_t h = 0; h < count; ++h)
    out.push_back(make_block("cold:zor", std::to_string(h)));
  return out;
}

class DamagedCopyTest : public test::TempDirTest {
 protected:
  // A sound copy of `count` blocks, closed, so that every page is in the file itself.
  void write_copy(std::uint64_t count) {
    auto db = open_db();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->insert_blocks(blocks(count)));
  }
  // The first name tried for a copy set aside at kNow; if it is taken, a number follows it.
  std::string kept_path() const { return db_path() + kKeptSuffix; }
};

TEST(DamagedCopyName, CarriesTheUtcTime) {
  EXPECT_EQ(damaged_copy_name("/d/register.db", kNow), std::string("/d/register.db") + kKeptSuffix);
  EXPECT_EQ(damaged_copy_name("register.db", 0), "register.db.damaged-19700101-000000");
}

TEST_F(DamagedCopyTest, SoundCopyOpensAsItIs) {
  write_copy(50);
  auto copy = open_register_copy(db_path(), kNow);
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_FALSE(copy->damaged);
  EXPECT_EQ(copy->db.count_blocks("cold:zor").value(), 50);
  EXPECT_FALSE(copy->db.damage());
  // The outer value says that the check ran, the inner nullopt that it found nothing wrong.
  EXPECT_EQ(copy->db.quick_check().value(), std::nullopt);
  EXPECT_FALSE(fs::exists(kept_path()));
}

// Damaged files of every kind are kept byte for byte beside a fresh copy that works.
struct DamageCase {
  const char* name;
  // Runs on the closed database file, before any side files are written.
  std::function<void(const fs::path& file)> damage;
  bool side_files;     // a "-wal" and a "-shm" lie beside the file and move with it
  bool found_at_open;  // else only the whole check finds it
};

// Lets gtest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; the fixture already brings gtest's Test base, which
// TestWithParam would bring in a second time.
class DamagedFileTest : public DamagedCopyTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsSetAsideAndAFreshCopyStarts) {
  write_copy(2000);
  GetParam().damage(db_path());
  // Read after the damage and before the open: these are the bytes that must turn up unchanged
  // under the kept name.
  const std::string original = read_bytes(db_path());
  if (GetParam().side_files) {
    write_bytes(db_path() + "-wal", "old wal");
    write_bytes(db_path() + "-shm", "old shm");
  }

  auto copy = open_register_copy(db_path(), kNow);
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(copy->damaged.has_value(), GetParam().found_at_open);
  std::optional<DamagedCopy> damaged = copy->damaged;
  // The damage was not seen at the open, so the connection still serves the damaged file. The
  // check has to run first, because it is what makes damage() report something; only then is the
  // copy replaced.
  if (!damaged) {
    auto check = copy->db.quick_check();
    // Either outcome counts as found: the check itself fails, or it runs and returns a finding.
    EXPECT_TRUE(!check || check->has_value());
    ASSERT_TRUE(copy->db.damage());
    auto replaced = replace_damaged_copy(copy->db, kNow);
    ASSERT_TRUE(replaced) << replaced.error().text();
    damaged = *replaced;
  }
  EXPECT_EQ(damaged->kept_as, kept_path());
  EXPECT_FALSE(damaged->cause.empty());
  EXPECT_EQ(read_bytes(kept_path()), original);
  if (GetParam().side_files) {
    EXPECT_EQ(read_bytes(kept_path() + "-wal"), "old wal");
    // The index SQLite keeps in "-shm" is rebuilt by whoever opens the file; it moves along.
    EXPECT_TRUE(fs::exists(kept_path() + "-shm"));
  }
  // The fresh copy may have a "-wal" of its own, so its mere existence is no failure. What must
  // not remain is the old one, which belongs to the file that was moved.
  EXPECT_FALSE(fs::exists(db_path() + "-wal") && read_bytes(db_path() + "-wal") == "old wal");

  // The fresh copy is empty, sound and takes blocks.
  EXPECT_EQ(copy->db.stored_tip("cold:zor").value(), std::nullopt);
  ASSERT_TRUE(copy->db.insert_blocks(blocks(3)));
  EXPECT_EQ(copy->db.count_blocks("cold:zor").value(), 3);
  EXPECT_EQ(copy->db.quick_check().value(), std::nullopt);
  EXPECT_FALSE(copy->db.damage());
}

// The first three kinds are found at the open: text instead of a database, a cut at 60 bytes,
// inside SQLite's 100-byte header, and a cut to a third of the size. The last overwrites bytes
// 20480 up to 102400 and leaves the header intact, so only the whole check meets it. The case
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedFileTest,
    ::testing::Values(
        DamageCase{"NotADatabase",
                   [](const fs::path& file) {
                     std::string text;
                     while (text.size() < 10000) text += "this is not a database\n";
                     write_bytes(file, text);
                   },
                   true, true},
        DamageCase{"TruncatedInItsHeader", [](const fs::path& file) { fs::resize_file(file, 60); },
                   false, true},
        DamageCase{"Truncated",
                   [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); },
                   false, true},
        DamageCase{"TwentyPagesOverwritten",
                   [](const fs::path& file) { test::overwrite_pages(file.string(), 5, 25); }, false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedCopyTest, TakenNameGetsANumber) {
  // 8192 bytes that do not begin with SQLite's header string, so the open finds damage.
  write_bytes(db_path(), std::string(8192, 'x'));
  write_bytes(kept_path(), "an earlier damaged copy");
  auto copy = open_register_copy(db_path(), kNow);
  ASSERT_TRUE(copy) << copy.error().text();
  ASSERT_TRUE(copy->damaged);
  // Numbering starts at 2, and the file that already holds the plain name is left as it was.
  EXPECT_EQ(copy->damaged->kept_as, kept_path() + "-2");
  EXPECT_EQ(read_bytes(kept_path()), "an earlier damaged copy");
  EXPECT_EQ(read_bytes(kept_path() + "-2"), std::string(8192, 'x'));
}

TEST_F(DamagedCopyTest, OtherFailuresAreErrorsAndMoveNothing) {
  fs::create_directories(db_path());  // a folder where the file should be
  auto copy = open_register_copy(db_path(), kNow);
  ASSERT_FALSE(copy);
  // The error is not classed as damage, and that is what keeps the folder from being moved aside.
  EXPECT_FALSE(copy.error().is_damage());
  EXPECT_TRUE(fs::is_directory(db_path()));
  EXPECT_FALSE(fs::exists(kept_path()));
}

TEST_F(DamagedCopyTest, DamageMetWhileRunningIsNotedAndReplaced) {
  write_copy(300);
  auto db = open_db();
  ASSERT_TRUE(db);
  // A successful read first, so that the connection has already loaded the schema that is about to
  // be broken.
  ASSERT_TRUE(db->stored_tip("cold:zor").value());
  EXPECT_FALSE(db->damage());

  // Done through other connections. The raised schema version makes this connection read the
  // schema again at its next statement and so run into the bad root page.
  test::break_block_table(db_path());
  auto tip = db->stored_tip("cold:zor");
  ASSERT_FALSE(tip);
  EXPECT_TRUE(tip.error().is_damage()) << tip.error().text();
  ASSERT_TRUE(db->damage());
  // The connection keeps the text of the error it met, and the replacement below hands on the same
  // text as its cause.
  EXPECT_EQ(*db->damage(), tip.error().text());

  auto replaced = replace_damaged_copy(*db, kNow);
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(replaced->kept_as, kept_path());
  EXPECT_EQ(replaced->cause, tip.error().text());
  EXPECT_TRUE(fs::is_regular_file(kept_path()));
  // The connection now serves the fresh copy at the same place.
  EXPECT_FALSE(db->damage());
  EXPECT_EQ(db->file_path(), fs::absolute(db_path()).string());
  EXPECT_EQ(db->stored_tip("cold:zor").value(), std::nullopt);
  ASSERT_TRUE(db->insert_blocks(blocks(2)));
  EXPECT_EQ(db->count_blocks("cold:zor").value(), 2);

  // The damaged file was kept whole, and is still found damaged.
  auto kept = RegisterDb::open(kept_path());
  ASSERT_TRUE(kept);
  auto check = kept->quick_check();
  EXPECT_TRUE(!check || check->has_value());
}

TEST_F(DamagedCopyTest, CopyInMemoryHasNothingToSetAside) {
  auto db = RegisterDb::open(":memory:");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->file_path(), "");
  EXPECT_FALSE(replace_damaged_copy(*db, kNow));
  // The refused replacement leaves the connection in memory usable.
  ASSERT_TRUE(db->apply_schema());
}

// No copy open: every operation fails as a value, nothing touches a disk, and the file it stands
// for is not made by any of them.
TEST_F(DamagedCopyTest, WithoutCopyEveryOperationFailsAndWritesNothing) {
  RegisterDb moved = RegisterDb::without_copy(db_path());
  // Despite its name, left_behind is the object that receives the state, and moved is the one
  // moved from. Both run through the same checks, so a moved-from RegisterDb must also fail
  // cleanly instead of using a connection it no longer has.
  RegisterDb left_behind = std::move(moved);
  for (RegisterDb* db : {&left_behind, &moved}) {
    EXPECT_FALSE(db->is_open());
    EXPECT_FALSE(db->is_read_only());
    EXPECT_FALSE(db->in_transaction());
    EXPECT_FALSE(db->damage());
    db->keep_wal_on_close(true);
    // Every operation runs while this list is built, in the order written; the loop after it only
    // reports by name those that did not fail.
    const std::vector<std::pair<const char*, bool>> failed = {
        {"apply_schema", !db->apply_schema()},
        {"execute", !db->execute(sql::kBegin)},
        {"prepare", !db->prepare(sql::kMetaGet, {"k"})},
        {"probe_write", !db->probe_write()},
        {"quick_check", !db->quick_check()},
        {"checkpoint", !db->checkpoint()},
        {"insert_blocks", !db->insert_blocks(blocks(2))},
        {"mark_content_ok", !db->mark_content_ok("cold:zor", 1)},
        {"load_stored_header", !db->load_stored_header("cold:zor", 1)},
        {"stored_tip", !db->stored_tip("cold:zor")},
        {"meta_get", !db->meta_get("k")},
        {"meta_set", !db->meta_set("k", "v")},
        {"count_blocks", !db->count_blocks("cold:zor")},
        {"count_content_ok", !db->count_content_ok("cold:zor")},
        {"next_unverified_height", !db->next_unverified_height("cold:zor", 0)},
        {"stored_hashes", !db->stored_hashes("cold:zor", 0, 5)},
        {"count_in_range", !db->count_in_range("cold:zor", 0, 5)},
        {"visit_stored_hashes",
         !db->visit_stored_hashes("cold:zor", 0, 5, [](std::string_view) { return true; })},
        {"replace_damaged_copy", !replace_damaged_copy(*db, kNow)},
    };
    for (const auto& [name, failed_as_value] : failed) EXPECT_TRUE(failed_as_value) << name;
    EXPECT_EQ(db->meta_get("k").error().code, SQLITE_CANTOPEN);
  }
  // The path went along with the move, which is how open_missing_copy knows which file to make.
  EXPECT_EQ(left_behind.file_path(), db_path());
  EXPECT_FALSE(fs::exists(db_path()));

  // Opened once it can be: the file it stands for, with the schema.
  ASSERT_TRUE(open_missing_copy(left_behind));
  EXPECT_TRUE(left_behind.is_open());
  EXPECT_TRUE(left_behind.insert_blocks(blocks(2)));
  EXPECT_TRUE(fs::is_regular_file(db_path()));
}

// The meta of a copy set aside is read without changing a byte of it or of its "-wal".
TEST_F(DamagedCopyTest, KeptMetaIsReadWithoutChangingTheFile) {
  {
    auto db = open_db();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->meta_set("operator_pem:cold:zor", "pem"));
    ASSERT_TRUE(db->meta_set("alarm:cold:zor:1:height_gap", "17"));
    // SQLite normally folds the "-wal" into the database and deletes it when the last connection
    // closes. Without this setting there would be no "-wal" left to read.
    db->keep_wal_on_close(true);
    ASSERT_TRUE(db->insert_blocks(blocks(20)));
  }
  ASSERT_TRUE(fs::exists(db_path() + "-wal"));
  const std::string file = read_bytes(db_path());
  const std::string wal = read_bytes(db_path() + "-wal");
  auto rows = read_kept_meta(db_path());
  ASSERT_TRUE(rows) << rows.error().text();
  // The rows come back sorted by key, not in the order they were set. Both are found although the
  // database was closed with its "-wal" still in place.
  EXPECT_EQ(*rows, (std::vector<MetaRow>{{"alarm:cold:zor:1:height_gap", "17"},
                                         {"operator_pem:cold:zor", "pem"}}));
  EXPECT_EQ(read_bytes(db_path()), file);
  EXPECT_EQ(read_bytes(db_path() + "-wal"), wal);

  write_bytes(db_path() + ".other", std::string(8192, 'x'));
  EXPECT_FALSE(read_kept_meta(db_path() + ".other"));
}

// Whether a batch could be written, learnt without writing.
TEST_F(DamagedCopyTest, WriteProbe) {
  write_copy(10);
  struct Case {
    const char* name;
    std::string open_as;
    const char* setup;
    bool writable;
  } cases[] = {
      {"read-write", db_path(), "", true},
      {"opened read-only", "file:" + db_path() + "?mode=ro", "", false},
      {"query only", db_path(), "PRAGMA query_only=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = RegisterDb::open(c.open_as);
    ASSERT_TRUE(db) << db.error().text();
    if (*c.setup != '\0') {
      ASSERT_TRUE(db->execute(c.setup));
    }
    ASSERT_EQ(db->count_blocks("cold:zor").value(), 10);
    auto probe = db->probe_write();
    EXPECT_EQ(probe.has_value(), c.writable);
    if (!probe) {
      // The low byte of an extended SQLite code is its primary code: 1032 & 0xff = 8, which is
      // SQLITE_READONLY.
      EXPECT_EQ(probe.error().code & 0xff, SQLITE_READONLY) << probe.error().text();
      EXPECT_FALSE(probe.error().is_damage());
      EXPECT_FALSE(db->insert_blocks(blocks(11)));
    }
    // Whether it succeeds or fails, the probe must leave no transaction open, and a refusal must
    // not be noted as damage.
    EXPECT_FALSE(db->in_transaction());
    EXPECT_FALSE(db->damage());
    EXPECT_EQ(db->count_blocks("cold:zor").value(), 10);
  }
}

TEST_F(DamagedCopyTest, WriteProbeRefusesAnOpenTransaction) {
  auto db = open_db();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute(sql::kBegin));
  // The probe fails here but must not end the transaction it found; the ROLLBACK below works only
  // because that one is still open.
  EXPECT_FALSE(db->probe_write());
  EXPECT_TRUE(db->in_transaction());
  ASSERT_TRUE(db->execute(sql::kRollback));
}

}  // namespace
}  // namespace orvanta
