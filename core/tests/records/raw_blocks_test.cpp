// Register pages read straight from the answer's bytes.
#include <string>

#include <gtest/gtest.h>

#include "orvanta/records.h"

namespace orvanta {
namespace {

// This text is 107 bytes long, and expected columns in the error cases are counted from it. A
// change of even one character here moves those columns. The txCount "007" also shows that leading
// zeros survive.
constexpr std::string_view kHeaderObject =
    R"({"v":"1","ledger":"cold:zor","height":"42","prev":"aa","merkleRoot":"bb","txCount":"007","ts":"1700000000"})";

// Wraps a header in a block whose own text takes 40 bytes, so the default block is 147 bytes long.
// The header is inserted as it is, which lets a test pass an object, an array or broken text.
std::string block_object(std::string_view header = kHeaderObject) {
  return R"({"hash":"h1","header":)" + std::string(header) + R"(,"signature":"s1"})";
}

Header expected_header() { return Header{"1", "cold:zor", "42", "aa", "bb", "007", "1700000000"}; }

TEST(RawBlocksTest, ReadsEveryBlockOfAPageInOrder) {
  // The second block has its keys in another order, an unknown member and its header as an array,
  // so one page may mix the forms from block to block.
  const std::string text = R"({"blocks":[)" + block_object() +
                           R"(,{"signature":"s2","hash":"h2","transactions":[{"id":"x"}],)"
                           R"("header":["2","cold:zoc","43","p","m","0","t"]}]})";
  const auto page = RawBlocks::from_json(text);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->blocks.size(), 2u);
  EXPECT_EQ(page->blocks[0], (Block{expected_header(), "h1", "s1"}));
  EXPECT_EQ(page->blocks[1],
            (Block{Header{"2", "cold:zoc", "43", "p", "m", "0", "t"}, "h2", "s2"}));
}

TEST(RawBlocksTest, AcceptsTheArrayFormsAndWhitespace) {
  // From the outside in, the three brackets are the page, its list of blocks and one block; the
  // header inside is still an object. White space is allowed around every token, also before the
  // first and after the last.
  const std::string text = "\r\n [ [ [ " + std::string(kHeaderObject) + " , \"h\" , \"s\" ] ] ]\n";
  const auto page = RawBlocks::from_json(text);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->blocks.size(), 1u);
  EXPECT_EQ(page->blocks[0], (Block{expected_header(), "h", "s"}));
}

TEST(RawBlocksTest, EmptyBlocksReadAsAnEmptyPage) {
  // An empty list is a valid page, unlike a missing "blocks" key or null in its place, which are
  // errors. The unknown "next" is passed over.
  const auto page = RawBlocks::from_json(R"({"blocks":[],"next":null})");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_TRUE(page->blocks.empty());
}

TEST(RawBlocksTest, FailsWithTheReaderTextAndPosition) {
  // The column counts bytes up to where reading stopped. The page opening takes 11 bytes and a
  // default block 147, so an unfinished page ends at column 158; with ",]" after the block, the
  // bracket at 160 is the one reported. A wrong scalar is reported at its last byte, a wrong
  // object just before its brace: null ends at 14, while {} gives 10. A repeated key is reported
  // at the end of its second name, before its value is read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"blocks\":[]}", "expected value at line 1 column 1"},
      {"{}", "missing field `blocks` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct RawBlocks with 1 element at line 1 column 2"},
      {"[[],[]]", "trailing characters at line 1 column 5"},
      {R"({"blocks":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"blocks":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"blocks":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 13"},
      {R"({"blocks":[],"blocks":[]})", "duplicate field `blocks` at line 1 column 21"},
      {R"({"blocks":[]} [])", "trailing characters at line 1 column 15"},
      {R"({"blocks":[5]})", "invalid type: integer `5`, expected struct Block at line 1 column 12"},
      {R"({"blocks":[null]})", "invalid type: null, expected struct Block at line 1 column 15"},
      {R"({"blocks":[)" + block_object() + ",]}", "trailing comma at line 1 column 160"},
      {R"({"blocks":[)" + block_object() + " " + block_object() + "]}",
       "expected `,` or `]` at line 1 column 160"},
      {R"({"blocks":[)" + block_object(), "EOF while parsing a list at line 1 column 158"},
      {R"({"blocks":[{"hash":"h","header":)" + std::string(kHeaderObject) + "}]}",
       "missing field `signature` at line 1 column 140"},
      {R"({"blocks":[{"hash":"h","hash":"h"}]})", "duplicate field `hash` at line 1 column 29"},
      {R"({"blocks":[{"header":"x"}]})",
       "invalid type: string \"x\", expected struct Header at line 1 column 24"},
      {R"({"blocks":[["h","s"]]})",
       "invalid type: string \"h\", expected struct Header at line 1 column 15"},
      {R"({"blocks":[[["1"],"h","s"]]})",
       "invalid length 1, expected struct Header with 7 elements at line 1 column 17"},
      {R"({"blocks":[[{"v":"1"},"h"]]})", "missing field `ledger` at line 1 column 21"},
      {R"({"blocks":[[)" + std::string(kHeaderObject) + R"(,"h"]]})",
       "invalid length 2, expected struct Block with 3 elements at line 1 column 124"},
      {R"({"blocks":[[)" + std::string(kHeaderObject) + R"(,"h","s","x"]]})",
       "trailing characters at line 1 column 129"},
      {R"({"blocks":[{"header":{"v":"1","height":5}}]})",
       "invalid type: integer `5`, expected a string at line 1 column 40"},
      {"{\"blocks\":[\n{\"hash\":\"h\",\n\"header\":{\"v\":null}}]}",
       "invalid type: null, expected a string at line 3 column 18"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto page = RawBlocks::from_json(text);
    ASSERT_FALSE(page.has_value());
    // The position is part of the error string, so a change in where the reader stops fails here
    // even when the message stays the same.
    EXPECT_EQ(page.error(), error);
  }
}

TEST(RawBlocksTest, PassesOverUnknownMembersOfEveryRecord) {
  // The member "extra" appears twice, once with nested content and once as a number. Only known
  // fields are checked for repeats, so this is no duplicate error, and the nested value must be
  // skipped whole for "ledger" to be found after it.
  const std::string header =
      R"({"v":"1","extra":{"deep":[1,{"x":null}]},"ledger":"cold:zor","height":"42","prev":"aa",)"
      R"("merkleRoot":"bb","txCount":"007","ts":"1700000000","extra":2})";
  // Unknown members stand before and after the blocks, so the reader has to go on to the end of
  // the object once it has the list.
  const std::string text = R"({"from":1,"blocks":[)" + block_object(header) + R"(],"from":2})";
  const auto page = RawBlocks::from_json(text);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->blocks.size(), 1u);
  EXPECT_EQ(page->blocks[0].header, expected_header());
}

}  // namespace
}  // namespace orvanta
