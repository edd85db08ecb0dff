/*
 * Checks how a chunk of comma-separated register rows becomes blocks, and how bytes that are not
 * UTF-8 are replaced. The rows do not name their ledger, so the caller passes it in and each
 * block's header receives it. Lines are taken in order: an optional title on the first line and
 * blank lines are passed over, and any other line must have eight fields. The first bad line or
 * the first row past the limit fails the whole chunk, so a caller never gets part of the blocks.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvanta/register_client.h"

namespace orvanta {
namespace {

// Builds one row of eight fields without a line end, so that each test can choose LF, CRLF or
// none.
std::string row(int height, std::string_view v = "1") {
  return std::to_string(height) + "," + std::string(v) + ",p,m,3,t,h,s";
}

TEST(HeaderChunk, ReadsRowsIntoBlocksOfTheAskedLedger) {
  const std::string text = "height,v,prev,merkleRoot,txCount,ts,hash,signature\n" + row(7) + "\n" +
                           row(8) + "\n";
  auto blocks = parse_header_chunk(text, "cold:zor");
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 2u);
  const Block expected{.header = {.v = "1",
                                  .ledger = "cold:zor",
                                  .height = "7",
                                  .prev = "p",
                                  .merkle_root = "m",
                                  .tx_count = "3",
                                  .ts = "t"},
                       .hash = "h",
                       .signature = "s"};
  EXPECT_EQ((*blocks)[0], expected);
  EXPECT_EQ((*blocks)[1].header.height, "8");
}

TEST(HeaderChunk, LineRules) {
  // Only the very first line can be a title, and "height" alone or "height,v" is enough for one.
  // After a blank first line, "height,a,b,c,d,e,f,g" has eight fields and is read as a row, which
  // also shows that the height is not checked to be a number here. A line of spaces counts as
  // blank.
  struct Case {
    const char* why;
    std::string text;
    std::size_t rows;
  } cases[] = {
      {"CRLF reads like LF", "height\r\n" + row(1) + "\r\n" + row(2) + "\r\n", 2},
      {"blank lines are skipped", "\n" + row(1) + "\n\n  \n" + row(2), 2},
      {"a title row on line 2 is data", "\nheight,a,b,c,d,e,f,g", 1},
      {"no trailing LF", row(1) + "\n" + row(2), 2},
      {"nothing", "", 0},
      {"only the title", "height,v", 0},
  };
  for (const auto& c : cases) {
    auto blocks = parse_header_chunk(c.text, "cold:zor");
    ASSERT_TRUE(blocks.has_value()) << c.why;
    EXPECT_EQ(blocks->size(), c.rows) << c.why;
  }
}

TEST(HeaderChunk, FieldCountErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"height\n" + row(1) + "\n\n1,2,3,4,5,6,7\n", "Antwort unlesbar: Zeile 4"},
      {row(1) + "\n" + row(2) + ",\n", "Antwort unlesbar: Zeile 2"},
      {"\xEF\xBB\xBFheight,v\n", "Antwort unlesbar: Zeile 1"},  // a BOM hides the title
  };
  for (const auto& c : cases) {
    auto blocks = parse_header_chunk(c.text, "cold:zor");
    ASSERT_FALSE(blocks.has_value()) << c.text;
    EXPECT_EQ(blocks.error().text(), c.error);
  }
}

TEST(HeaderChunk, RowsPastTheLimitAreRefused) {
  // Five lines but three rows, so a limit that counted lines would refuse this text at max_rows 3.
  const std::string three = "height\n" + row(1) + "\n\n" + row(2) + "\n" + row(3) + "\n";
  struct Case {
    const char* why;
    std::string text;
    std::size_t max_rows;
    std::size_t rows;
    // When set, the chunk must fail with this text and rows is not looked at; nullopt means that
    // it must succeed.
    std::optional<std::string> error;
  } cases[] = {
      {"as many rows as allowed", three, 3, 3, std::nullopt},
      {"blank lines and the title row are no rows", three + "\n\n", 3, 3, std::nullopt},
      {"one row more", three, 2, 0, "Antwort unlesbar: zu groß"},
      {"a bad line before the limit is named", "1,2\n" + row(2) + "\n" + row(3), 1, 0,
       "Antwort unlesbar: Zeile 1"},
  };
  for (const auto& c : cases) {
    // Lines are judged in order, so with a limit of 1 the bad first line is reported before the
    // later rows can exceed the limit.
    auto blocks = parse_header_chunk(c.text, "cold:zor", c.max_rows);
    if (!c.error) {
      ASSERT_TRUE(blocks.has_value()) << c.why;
      EXPECT_EQ(blocks->size(), c.rows) << c.why;
    } else {
      ASSERT_FALSE(blocks.has_value()) << c.why;
      EXPECT_EQ(blocks.error().text(), *c.error) << c.why;
    }
  }
}

TEST(HeaderChunk, TrimsTheLineButNotTheFields) {
  // White space goes only from the two ends of the line: "  5" becomes "5" and the tab and CR
  // after "s" are dropped, while " 1 " between its commas keeps both spaces.
  auto blocks = parse_header_chunk("  5, 1 ,p,m,3,t,h,s\t\r\n", "cold:zoc");
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ((*blocks)[0].header.height, "5");
  EXPECT_EQ((*blocks)[0].header.v, " 1 ");
  EXPECT_EQ((*blocks)[0].signature, "s");
  EXPECT_EQ((*blocks)[0].header.ledger, "cold:zoc");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // A cut-off sequence that was valid so far gives one mark: E2 82 only lacks its third byte. When
  // the second byte is already impossible, each byte gets its own mark: 80 cannot follow E0, nor
  // A0 follow ED, and F4 90 would lie beyond U+10FFFF, hence four marks for its four bytes.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                 // truncated three-byte sequence: one mark
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: three marks
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three marks
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace orvanta
