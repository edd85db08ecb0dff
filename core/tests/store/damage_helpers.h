// Damage done to a register database from outside, as another program or a failing disk would.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

namespace orvanta::test {

// Runs SQL on a connection of its own.
inline void run_raw_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// Points the block table and its key at a page the file does not have, the way a damaged page of
// the schema would, and tells every other connection that the schema changed.
inline void break_block_table(const std::string& path) {
  run_raw_sql(path,
              "PRAGMA writable_schema=ON;"
              "UPDATE sqlite_schema SET rootpage=99999 WHERE tbl_name='blocks';"
              "PRAGMA writable_schema=OFF;");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const int version = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  run_raw_sql(path, "PRAGMA schema_version=" + std::to_string(version + 1) + ";");
}

// Overwrites the 4096-byte pages `first` to `end` - 1 of the file with 0xa5 bytes, the way a disk
// that loses them would.
inline void overwrite_pages(const std::string& path, int first, int end) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::string garbage(4096, '\xa5');
  for (int page = first; page < end; ++page) {
    io.seekp(static_cast<std::streamoff>(page) * 4096);
    io.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
}

}  // namespace orvanta::test
