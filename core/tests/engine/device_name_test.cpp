/*
 * Runs a table of raw names through clean_device_name and compares each result byte for byte. The
 * rows pin down which characters survive, the limit of sixty, the trimming of blanks and the
 * fallback to "PC" when nothing is left. Non-ASCII text is mostly spelled as UTF-8 bytes, which
 * also allows malformed input.
 */
#include "orvanta/device_name.h"

#include <string>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Appends whole units, so a character of several bytes stays intact: 61 times a two-byte letter is
// 122 bytes but 61 characters.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(CleanDeviceNameTest, KeepsLettersDigitsAndSevenMarks) {
  struct NameCase {
    const char* what;
    std::string input;
    std::string expected;
  };
  const std::string k70Letters(70, 'a');
  // A hex escape swallows every hex digit after it, hence the literals split before b or c. The
  // cut comes before the trim: five blanks and 70 letters become five blanks and 55 letters, then
  // 55 letters.
  const NameCase cases[] = {
      NameCase{"number sign goes, umlaut, digits, blank, hyphen and parentheses stay",
               "B\xc3\xbcro-PC #2 (alt)", "B\xc3\xbcro-PC 2 (alt)"},
      NameCase{"all seven marks stay", "a ._'()-b", "a ._'()-b"},
      NameCase{"other punctuation and symbols go", "a!\"#$%&*+,/:;<=>?@[\\]^`{|}~b", "ab"},
      NameCase{"seventy letters keep sixty", k70Letters, std::string(60, 'a')},
      NameCase{"only dropped characters", "#!?", "PC"},
      NameCase{"only blanks", "     ", "PC"},
      NameCase{"empty", "", "PC"},
      NameCase{"leading blanks count towards the sixty, then are trimmed",
               std::string(5, ' ') + k70Letters, std::string(55, 'a')},
      NameCase{"tab and non-breaking space are dropped, not made blanks",
               "a\tb\xc2\xa0"
               "c",
               "abc"},
      NameCase{"control characters and line breaks go",
               "a\nb\x01\x7f"
               "c",
               "abc"},
      NameCase{"emoji go", "PC \xf0\x9f\x98\x80", "PC"},
      NameCase{"letters of other scripts stay (Greek, Cyrillic, CJK, Arabic)",
               "\xce\xb1\xd0\xb6\xe4\xb8\xad\xd8\xb9", "\xce\xb1\xd0\xb6\xe4\xb8\xad\xd8\xb9"},
      NameCase{"digits of other scripts (Nd) stay", "\xd9\xa3\xe0\xa5\xaa", "\xd9\xa3\xe0\xa5\xaa"},
      NameCase{"letter numbers (Nl) and other numbers (No) stay", "\xe2\x85\xab\xc2\xbd",
               "\xe2\x85\xab\xc2\xbd"},
      NameCase{"alphabetic marks stay (Devanagari vowel sign)", "\xe0\xa4\x95\xe0\xa4\xbe",
               "\xe0\xa4\x95\xe0\xa4\xbe"},
      NameCase{"non-alphabetic combining marks go (combining acute)", "e\xcc\x81", "e"},
      NameCase{"non-ASCII blanks go (ideographic space)",
               "a\xe3\x80\x80"
               "b",
               "ab"},
      NameCase{"bytes that are not UTF-8 go", "a\xff\xc3(b", "a(b"},
      NameCase{"sixty counts characters, not bytes", repeat("\xc3\xa4", 61),
               repeat("\xc3\xa4", 60)},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run names every failing row.
  for (const auto& c : cases) EXPECT_EQ(clean_device_name(c.input), c.expected) << c.what;
}

}  // namespace
}  // namespace orvanta
