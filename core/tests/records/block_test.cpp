// Blocks on the value road (single-block answers) and the block written into alarm reports.
#include <string>

#include <gtest/gtest.h>

#include "orvanta/records.h"

namespace orvanta {
namespace {

// The values follow the field order v, ledger, height, prev, merkle_root, tx_count, ts, then hash
// and signature. Each differs from the others, so two swapped fields cannot compare equal.
const Block kBlock{Header{"1", "cold:zor", "42", "aa", "bb", "3", "1700000000"}, "hh", "ss"};

// Uses EXPECT because a fatal ASSERT returns without a value and cannot stand in a function that
// returns one. After a failed parse the test is marked failed and goes on with a default Value.
json::Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value.value_or(json::Value());
}

TEST(BlockTest, ReadsTheObjectAndArrayForms) {
  // The same block in three shapes: objects throughout with the keys out of order and an unknown
  // "transactions" member, an array around a header object, and arrays throughout. In an array the
  // position alone names the field.
  const std::vector<std::string> texts = {
      R"({"hash":"hh","signature":"ss","transactions":[{"id":"t"}],"header":{"v":"1",)"
      R"("ledger":"cold:zor","height":"42","prev":"aa","merkleRoot":"bb","txCount":"3","ts":"1700000000"}})",
      R"([{"v":"1","ledger":"cold:zor","height":"42","prev":"aa","merkleRoot":"bb","txCount":"3",)"
      R"("ts":"1700000000"},"hh","ss"])",
      R"([["1","cold:zor","42","aa","bb","3","1700000000"],"hh","ss"])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto block = Block::from_value(parsed(text));
    ASSERT_TRUE(block.has_value()) << block.error();
    EXPECT_EQ(*block, kBlock);
  }
}

TEST(BlockTest, FailsWithTheFirstErrorAndNoPosition) {
  // The header is read before the length of the outer array is judged: [[],"h"] lacks a signature
  // as well, yet the empty header is what gets reported. With a full header the same shortage
  // gives "invalid length 2". Errors carry no line or column here, unlike those of
  // RawBlocks::from_json, as the input is an already parsed value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "invalid type: null, expected struct Block"},
      {R"("x")", "invalid type: string \"x\", expected struct Block"},
      {"[[],\"h\"]", "invalid length 0, expected struct Header with 7 elements"},
      {R"([{"v":"1"},"h"])", "missing field `ledger`"},
      {R"([["1","2","3","4","5","6","7"],"h"])",
       "invalid length 2, expected struct Block with 3 elements"},
      {R"([["1","2","3","4","5","6","7"],"h","s","x"])",
       "invalid length 4, expected fewer elements in array"},
      {R"([["1","2","3","4","5","6","7","8"],"h","s"])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"hash":"h","signature":"s"})", "missing field `header`"},
      {R"({"header":"x","hash":"h","signature":"s"})",
       "invalid type: string \"x\", expected struct Header"},
      {R"({"header":{"v":"1","ledger":"l","height":5,"prev":"p","merkleRoot":"m","txCount":"1","ts":"t"},"hash":"h","signature":"s"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"header":["1","2","3","4","5","6",7],"hash":"h","signature":"s"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"header":["1","2","3","4","5","6","7"],"hash":null,"signature":"s"})",
       "invalid type: null, expected a string"},
      {R"({"header":["1","2","3","4","5","6","7"],"hash":"h"})", "missing field `signature`"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto block = Block::from_value(parsed(text));
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error(), error);
  }
}

TEST(BlockTest, TxCountDigitsAreTakenUnchanged) {
  // The count is kept as text: "0007" would come back as "7" if it went through a number, and the
  // block would no longer equal what was sent.
  const auto block =
      Block::from_value(parsed(R"([["1","cold:zoc","0","p","m","0007","t"],"h","s"])"));
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->header.tx_count, "0007");
}

TEST(BlockTest, WrittenBlockHasSortedKeysAndReadsBack) {
  // The header's keys are sorted on their own, so "v", its first field, is written last. Reading
  // back goes by key, so this order does no harm.
  const json::Value written = kBlock.to_json();
  EXPECT_EQ(json::write_compact(written),
            R"({"hash":"hh","header":{"height":"42","ledger":"cold:zor","merkleRoot":"bb",)"
            R"("prev":"aa","ts":"1700000000","txCount":"3","v":"1"},"signature":"ss"})");
  const auto read_back = Block::from_value(written);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, kBlock);

  // The written text also reads on the text road, as part of a page.
  const auto page = RawBlocks::from_json(R"({"blocks":[)" + json::write_compact(written) + "]}");
  // Stops the test before blocks[0] is touched; the size check after it does the same for an empty
  // page.
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->blocks.size(), 1u);
  EXPECT_EQ(page->blocks[0], kBlock);
}

TEST(BlockTest, WrittenTextsKeepEscapesAndUtf8) {
  // Works on a copy, since kBlock is const and shared by the tests of this file.
  Block block = kBlock;
  // Holds a quote, a backslash, a line feed and a two-byte character, so the round trip fails if
  // either the writer or the parser treats one of them differently.
  block.header.ts = "quote\" back\\ line\n \xC3\xA9";
  const std::string text = json::write_compact(block.to_json());
  const auto read_back = Block::from_value(parsed(text));
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, block);
}

// The index is the field's zero-based place, the same as in the array form. Names must match
// exactly, including case, and an unknown name gives nullopt, not an error.
TEST(BlockTest, FieldIndexFollowsDeclarationOrder) {
  EXPECT_EQ(Block::field_index("header"), 0u);
  EXPECT_EQ(Block::field_index("hash"), 1u);
  EXPECT_EQ(Block::field_index("signature"), 2u);
  EXPECT_EQ(Block::field_index("transactions"), std::nullopt);
  EXPECT_EQ(Block::field_index("Hash"), std::nullopt);
  const std::vector<std::string_view> header_keys = {"v",          "ledger",  "height", "prev",
                                                     "merkleRoot", "txCount", "ts"};
  for (std::size_t i = 0; i < header_keys.size(); ++i) {
    EXPECT_EQ(Header::field_index(header_keys[i]), i);
  }
  EXPECT_EQ(Header::field_index("merkleroot"), std::nullopt);
}

}  // namespace
}  // namespace orvanta
