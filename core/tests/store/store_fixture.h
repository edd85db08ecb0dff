// A temporary folder per test and small helpers to fill a register database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "orvanta/register_db.h"

namespace orvanta::test {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvanta-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string db_path() const { return (dir_ / "register.db").string(); }

  // Opens the file database with the schema applied. On failure it records the error and gives
  // none, so that the caller's ASSERT_TRUE ends the test instead of using a missing connection.
  std::optional<RegisterDb> open_db() const {
    auto db = RegisterDb::open(db_path());
    if (!db) {
      ADD_FAILURE() << "open: " << db.error().text();
      return std::nullopt;
    }
    if (auto schema = db->apply_schema(); !schema) {
      ADD_FAILURE() << "schema: " << schema.error().text();
      return std::nullopt;
    }
    return std::move(*db);
  }

  std::filesystem::path dir_;
};

inline Block make_block(std::string ledger, std::string height, std::string tag = "") {
  Block b;
  b.header.v = "1";
  b.header.ledger = std::move(ledger);
  b.header.height = std::move(height);
  b.header.prev = "prev" + b.header.height + tag;
  b.header.merkle_root = "root" + b.header.height + tag;
  b.header.tx_count = "3";
  b.header.ts = "ts" + tag;
  b.hash = "hash:" + b.header.ledger + ":" + b.header.height + tag;
  b.signature = "sig" + tag;
  return b;
}

}  // namespace orvanta::test
