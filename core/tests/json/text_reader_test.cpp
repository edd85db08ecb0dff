// The text road on a small record: every syntax text with its position, the field rules, the
// object and array forms, and how passed-over values are read.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "orvanta/json_record.h"
#include "orvanta/json_text.h"

namespace orvanta::json {
namespace {

// s: text (required), u: unsigned (required), o: optional text.
struct Probe {
  std::string s;
  std::uint64_t u = 0;
  std::optional<std::string> o;
};

// The order matters three times over: the index found here selects the case in read_probe, the bit
// in the shape's mask, and the place in the array form.
constexpr std::array<std::string_view, 3> kKeys = {"s", "u", "o"};
// Bit i of the mask marks key i as required, so 0b011 requires s and u and leaves o optional. The
// two names are the wordings used in type errors and in length errors.
constexpr RecordShape kShape{"struct Probe", "struct Probe with 3 elements", kKeys, 0b011};

// Runs the whole text through one reader: read_record walks the object or array, calls back for
// each known field, and finish then refuses anything but blanks after the record. Failures come
// back as finished text with line and column, which is what the tables below compare.
std::expected<Probe, std::string> read_probe(std::string_view text) {
  TextReader reader(text);
  Probe probe;
  // An empty result marks a key the record does not define. Its value is then passed over for
  // syntax only, and the callback is not run for it.
  const auto lookup = [](std::string_view key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == key) return i;
    }
    return std::nullopt;
  };
  // The callback must consume exactly the value of its field from the same reader, because
  // read_record continues from wherever the reader then stands. An error returned here ends the
  // record.
  auto read = read_record(reader, kShape, lookup, [&](std::size_t index) -> TextResult<void> {
    switch (index) {
      case 0: {
        auto s = reader.read_text();
        if (!s) return std::unexpected(s.error());
        probe.s = *s;
        return {};
      }
      case 1: {
        auto u = reader.read_unsigned();
        if (!u) return std::unexpected(u.error());
        probe.u = *u;
        return {};
      }
      // Reached for index 2, the only other index that lookup can give. A null leaves the optional
      // empty instead of failing.
      default: {
        auto o = reader.read_optional_text();
        if (!o) return std::unexpected(o.error());
        probe.o = *o;
        return {};
      }
    }
  });
  // An error carries just a message and a byte offset. The reader holds the text, so it has to
  // turn that offset into a line and column.
  if (!read) return std::unexpected(reader.format(read.error()));
  // Checked only after the record was read, so an error inside the record wins over trailing
  // characters.
  if (auto finished = reader.finish(); !finished) {
    return std::unexpected(reader.format(finished.error()));
  }
  return probe;
}

struct ErrorCase {
  std::string text;
  std::string error;
};

// The texts are compared whole, position included. A failed ASSERT_FALSE leaves only this helper,
// so the remaining cases of that call are skipped while the calling test goes on; the trace names
// the input at fault.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto probe = read_probe(c.text);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error(), c.error);
  }
}

TEST(TextReaderTest, SyntaxTextsCarryThePositionWhereReadingStopped) {
  expect_errors({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"s":"abc)", "EOF while parsing a string at line 1 column 9"},
      {R"({"s":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"s" 1})", "expected `:` at line 1 column 6"},
      {R"({"s")", "EOF while parsing an object at line 1 column 4"},
      {R"({"s":"a" "u"})", "expected `,` or `}` at line 1 column 10"},
      {R"({"s":"a")", "EOF while parsing an object at line 1 column 8"},
      {R"(["a" 1])", "expected `,` or `]` at line 1 column 6"},
      {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
      {R"({"s":tru})", "expected ident at line 1 column 9"},
      {R"({"s":tr)", "EOF while parsing a value at line 1 column 7"},
      {R"({"s":x})", "expected value at line 1 column 6"},
      {R"({"s":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"s":"\u12G4"})", "invalid escape at line 1 column 11"},
      {R"({"s":"\u12)", "EOF while parsing a string at line 1 column 10"},
      {R"({"s":"\)", "EOF while parsing a string at line 1 column 7"},
      {R"({"u":01})", "invalid number at line 1 column 7"},
      {R"({"u":-})", "invalid number at line 1 column 7"},
      {R"({"u":-)", "EOF while parsing a value at line 1 column 6"},
      {R"({"u":1.})", "invalid number at line 1 column 8"},
      {R"({"u":1.)", "EOF while parsing a value at line 1 column 7"},
      {R"({"u":1e})", "invalid number at line 1 column 8"},
      {R"({"u":1e+)", "EOF while parsing a value at line 1 column 8"},
      {R"({"u":1e400})", "number out of range at line 1 column 10"},
      {R"({"u":-1e400})", "number out of range at line 1 column 11"},
      {R"({"u":1e2147483648})", "number out of range at line 1 column 17"},
      {"{\"s\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"s\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"s\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"s\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"s\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"s":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"s":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"s":"\uD800x"})", "unexpected end of hex escape at line 1 column 13"},
      {R"({"s":"\uD800\n"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"s":"\uD800)", "EOF while parsing a string at line 1 column 12"},
      {R"({"s":"a",})", "trailing comma at line 1 column 10"},
      {R"({"s":"a","u":1} x)", "trailing characters at line 1 column 17"},
      {R"({"s":"a","u":1}{})", "trailing characters at line 1 column 16"},
      {"{\n  \"s\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 8"},
  });
}

TEST(TextReaderTest, AnErrorInsideAStringTakesPrecedenceOverItsUtf8) {
  // The bytes are checked once the closing quote is found.
  expect_errors({{"{\"s\":\"\xFF\\q\"}", "invalid escape at line 1 column 9"}});
}

TEST(TextReaderTest, FieldsOfTheWrongTypeNameTheValueMet) {
  // Scalars are read before they are refused, so the column is that of their last byte. A negative
  // integer within the signed 64-bit range is an invalid value for u64, while -0, 2.0, 1e3 and
  // integers beyond 64 bits were already read as floats and are an invalid type. That is why
  // -9223372036854775808 and the number one below it give different texts.
  expect_errors({
      {R"({"s":5})", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {R"({"s":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"s":true})", "invalid type: boolean `true`, expected a string at line 1 column 9"},
      {R"({"s":false})", "invalid type: boolean `false`, expected a string at line 1 column 10"},
      {R"({"s":-1.5})",
       "invalid type: floating point `-1.5`, expected a string at line 1 column 9"},
      // Arrays and objects are named without being read: the position stays before them.
      {R"({"s":[1]})", "invalid type: sequence, expected a string at line 1 column 5"},
      {R"({"s":{}})", "invalid type: map, expected a string at line 1 column 5"},
      {R"({"s":"a","u":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 17"},
      {R"({"s":"a","u":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 15"},
      {R"({"s":"a","u":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 33"},
      {R"({"s":"a","u":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 33"},
      {R"({"s":"a","u":2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 16"},
      {R"({"s":"a","u":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
      {R"({"s":"a","u":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 15"},
      {R"({"s":"a","u":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 33"},
      {R"({"s":"a","u":null})", "invalid type: null, expected u64 at line 1 column 17"},
      {R"({"s":"a","u":1,"o":7})",
       "invalid type: integer `7`, expected a string at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
  });
}

TEST(TextReaderTest, ReadsFieldValuesByTheirRules) {
  const auto probe =
      read_probe(R"( {"o":null, "u":18446744073709551615, "s":"a\"\u00e9\ud83d\ude00"} )");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->s, "a\"\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(probe->u, 18446744073709551615ULL);
  EXPECT_FALSE(probe->o.has_value());

  // Blanks, tabs and line breaks after the closing brace are accepted by finish. The empty string
  // is a present value, so s does not count as missing.
  const auto with_optional = read_probe("{\"s\":\"\",\"u\":0,\"o\":\"x\"}\n\t\r ");
  ASSERT_TRUE(with_optional.has_value()) << with_optional.error();
  EXPECT_EQ(with_optional->s, "");
  EXPECT_EQ(with_optional->o, "x");
}

TEST(TextReaderTest, ObjectFormReportsMissingAndDuplicateFieldsAtTheirClosingPoint) {
  // A missing field is known only at the closing brace, so the column is that of the brace and a
  // blank before it adds one. A duplicate is raised once the reader stands before the colon:
  // column 12 in the first case, and 13 where a blank follows the key.
  expect_errors({
      {R"({"u":1})", "missing field `s` at line 1 column 7"},
      {R"({"u":1 })", "missing field `s` at line 1 column 8"},
      {R"({"o":"x"})", "missing field `s` at line 1 column 9"},
      // The duplicate is raised on its key, before its value.
      {R"({"s":"a","s":"b"})", "duplicate field `s` at line 1 column 12"},
      {R"({"s":"a","s" :"b"})", "duplicate field `s` at line 1 column 13"},
      // Present keys are read first: a bad value wins over a missing field.
      {R"({"u":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      // Null is a value of the wrong type for a required field, not an absent field.
      {R"({"s":null,"u":1})", "invalid type: null, expected a string at line 1 column 9"},
  });
  // Keys the record does not define may come twice.
  const auto probe = read_probe(R"({"x":1,"s":"a","x":[2],"u":3})");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  // The second x holds an array and the first a number; neither disturbs the fields around them.
  EXPECT_EQ(probe->u, 3u);
}

TEST(TextReaderTest, ArrayFormHoldsTheFieldsInOrder) {
  // In the array form o cannot be left out, even though its mask bit is clear: it has to be there
  // as null. Two elements give "invalid length 2" in the cases below, whereas the object form
  // accepts a record without o.
  const auto probe = read_probe(R"(["a", 7, null])");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->s, "a");
  EXPECT_EQ(probe->u, 7u);
  EXPECT_FALSE(probe->o.has_value());

  // A short array is reported on its closing bracket, with the number of elements found. Once the
  // third element is read only the bracket may follow, so a fourth value counts as trailing
  // characters at column 13 rather than as a wrong length.
  expect_errors({
      {R"([])", "invalid length 0, expected struct Probe with 3 elements at line 1 column 2"},
      {R"(["a",1])", "invalid length 2, expected struct Probe with 3 elements at line 1 column 7"},
      {R"(["a",1 ])", "invalid length 2, expected struct Probe with 3 elements at line 1 column 8"},
      {R"(["a",1,null,2])", "trailing characters at line 1 column 13"},
      {R"(["a",1,null,])", "trailing comma at line 1 column 13"},
      {R"(["a",1,null 2])", "trailing characters at line 1 column 13"},
      {R"(["a",1,null)", "EOF while parsing a list at line 1 column 11"},
      {R"(["a",1,)", "EOF while parsing a value at line 1 column 7"},
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"([,])", "expected value at line 1 column 2"},
  });
}

TEST(TextReaderTest, PassedOverValuesAreReadForSyntaxOnly) {
  // UTF-8 and surrogate pairs of skipped strings are not looked at; numbers have no range.
  for (const std::string& text : {
           // Each text would fail if x were a field that is read: a broken UTF-8 byte, surrogates
           // in the wrong order, and a number too large for a double. The record must still be
           // accepted because s and u are in order.
           std::string("{\"x\":\"\xFF\",\"s\":\"a\",\"u\":1}"),
           std::string(R"({"x":"\uDC00\uD800","s":"a","u":1})"),
           std::string(R"({"x":[1e999,-0.5e-3,{"y":[true,false,null,{}]}],"s":"a","u":1})"),
           std::string(R"({"x":{"\u00e9":"\"\\\/\b\f\n\r\t"},"s":"a","u":1})"),
       }) {
    SCOPED_TRACE(text);
    const auto probe = read_probe(text);
    EXPECT_TRUE(probe.has_value()) << probe.error();
  }
  // Several texts or columns differ from those for fields that are read, so the two tables cannot
  // share expectations. A control character as the first byte of a skipped string gives column 6,
  // the opening quote, where a read string would count the character itself.
  expect_errors({
      // A control character's error stands before it; escapes are still checked.
      {"{\"x\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u00G0"})", "invalid escape at line 1 column 11"},
      {R"({"x":"abc)", "EOF while parsing a string at line 1 column 9"},
      // A comma right before a closer is read as a value or key that is missing.
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{1:1}})", "key must be a string at line 1 column 7"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"x":nulx})", "expected ident at line 1 column 9"},
      {R"({"x":?})", "expected value at line 1 column 6"},
      // Skipped numbers say "invalid number" where read ones would report the end.
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":-)", "invalid number at line 1 column 6"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1.)", "invalid number at line 1 column 7"},
      {R"({"x":1e)", "invalid number at line 1 column 7"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
  });
}

// Builds balanced arrays, one inside the other, between the given prefix and suffix. The count
// must not be negative, since it is cast to an unsigned length.
std::string nested(std::string_view prefix, int levels, std::string_view suffix) {
  return std::string(prefix) + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + std::string(suffix);
}

TEST(TextReaderTest, NestingStopsAtLevel128InPassedOverValues) {
  // The record is level 1, so a skipped value may open 126 more levels.
  const auto deepest = read_probe(nested(R"({"x":)", 126, R"(,"s":"a","u":1})"));
  EXPECT_TRUE(deepest.has_value()) << deepest.error();
  const auto too_deep = read_probe(nested(R"({"x":)", 127, R"(,"s":"a","u":1})"));
  ASSERT_FALSE(too_deep.has_value());
  // The prefix is 5 bytes long and the 127th bracket is the one refused, so the column is 5 + 127
  // = 132.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 132");
}

TEST(TextReaderTest, PositionCountsLineFeedsAndBytesOfTheLine) {
  // Nothing is read here. The offsets are handed to format directly, which shows that a position
  // depends only on the text and the offset, not on how far the reader has come.
  TextReader reader("ab\ncd\n\xC3\xA9x");
  EXPECT_EQ(reader.format(TextError{"m", 0}), "m at line 1 column 0");
  EXPECT_EQ(reader.format(TextError{"m", 2}), "m at line 1 column 2");
  EXPECT_EQ(reader.format(TextError{"m", 3}), "m at line 2 column 0");
  EXPECT_EQ(reader.format(TextError{"m", 5}), "m at line 2 column 2");
  // Columns count bytes, not characters.
  EXPECT_EQ(reader.format(TextError{"m", 9}), "m at line 3 column 3");
}

TEST(TextReaderTest, LongStringsWithEscapesAnywhereReadBack) {
  // Lengths around the eight-byte scanning step, escapes at every offset.
  for (std::size_t length = 0; length < 20; ++length) {
    // The bound is inclusive so that the escape also lands directly before the closing quote.
    for (std::size_t at = 0; at <= length; ++at) {
      std::string expected(length, 'x');
      expected.insert(at, "\"");
      std::string escaped(length, 'x');
      // Inserted at the same index as the bare quote above: two bytes in the JSON text stand for
      // one in the result. A scan that stopped at the quote without seeing its backslash would end
      // the string early.
      escaped.insert(at, "\\\"");
      const auto probe = read_probe(R"({"u":1,"s":")" + escaped + R"("})");
      ASSERT_TRUE(probe.has_value()) << probe.error();
      EXPECT_EQ(probe->s, expected);
    }
  }
}

}  // namespace
}  // namespace orvanta::json
