// The node service's answers, read from parsed values.
#include <string>

#include <gtest/gtest.h>

#include "orvanta/records.h"

namespace orvanta {
namespace {

// A text that is not JSON is recorded as a failure and replaced by a default Value. A from_value
// error reported after that may therefore stem from the test's own text.
json::Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value.value_or(json::Value());
}

// Runs each text through Record::from_value and compares the whole error string. It must return
// void because ASSERT_FALSE leaves the function by a plain return; a text that is wrongly accepted
// therefore ends the helper, and the cases after it do not run.
template <class Record>
void expect_errors(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [text, error] : cases) {
    // Adds the text to each failure message of this round; without it, a failure inside the loop
    // would not show which case it belongs to.
    SCOPED_TRACE(text);
    const auto record = Record::from_value(parsed(text));
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), error);
  }
}

TEST(PairingStartedTest, ReadsAllSixFields) {
  const PairingStarted expected{
      "p1", "ABCD-EFGH", "tok", "https://belmora.network/pair", "2024-05-01T12:00:00Z", 5};
  // The list holds string literals, and a std::string is built from each one in turn. Only the
  // object form carries the unknown "extra" member; the array form has exactly six elements in
  // field order, as a seventh would count as excess.
  for (
      const std::string text :
      {R"({"pairingId":"p1","userCode":"ABCD-EFGH","pollToken":"tok","verifyUrl":"https://belmora.network/pair","expiresAt":"2024-05-01T12:00:00Z","pollSeconds":5,"extra":[1]})",
       R"(["p1","ABCD-EFGH","tok","https://belmora.network/pair","2024-05-01T12:00:00Z",5])"}) {
    SCOPED_TRACE(text);
    const auto started = PairingStarted::from_value(parsed(text));
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(*started, expected);
  }
}

TEST(PairingStartedTest, Fails) {
  // The two number errors differ in kind. 2.0 is a floating point number and so has the wrong
  // type, even though its value is whole; -1 is an integer and so only its value is out of range
  // for u64.
  expect_errors<PairingStarted>({
      {"null", "invalid type: null, expected struct PairingStarted"},
      {R"({"pollSeconds":5})", "missing field `pairingId`"},
      {R"({"pairingId":"p","userCode":"u","pollToken":"t","verifyUrl":"v","expiresAt":"e"})",
       "missing field `pollSeconds`"},
      {R"({"pairingId":"p","userCode":"u","pollToken":"t","verifyUrl":"v","expiresAt":"e","pollSeconds":2.0})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"pairingId":"p","userCode":"u","pollToken":"t","verifyUrl":"v","expiresAt":"e","pollSeconds":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["p","u","t","v","e"])",
       "invalid length 5, expected struct PairingStarted with 6 elements"},
  });
}

TEST(PollAnswerTest, OptionalFieldsTakeNullAsAbsent) {
  const auto waiting = PollAnswer::from_value(parsed(R"({"state":"pending","deviceId":null})"));
  ASSERT_TRUE(waiting.has_value()) << waiting.error();
  EXPECT_EQ(*waiting, (PollAnswer{"pending", std::nullopt, std::nullopt, std::nullopt}));

  // The parsed value keeps one entry per key, so the repeated "state" leaves only "connected" and
  // raises no error. Reading straight from text, as RawBlocks::from_json does, reports a repeated
  // field instead.
  const auto connected = PollAnswer::from_value(parsed(
      R"({"state":"waiting","deviceId":"d","nodeToken":"n","username":"anna","state":"connected"})"));
  ASSERT_TRUE(connected.has_value()) << connected.error();
  // Of the two states the last one stays.
  EXPECT_EQ(*connected, (PollAnswer{"connected", "d", "n", "anna"}));

  // The array form has no keys, so an absent field still needs its place: null holds positions 1
  // and 2 so that "anna" lands at position 3, username.
  const auto array = PollAnswer::from_value(parsed(R"(["claimed",null,null,"anna"])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (PollAnswer{"claimed", std::nullopt, std::nullopt, "anna"}));
}

TEST(PollAnswerTest, Fails) {
  // Optional fields may be left out of an object but not out of an array, so ["connected"] fails
  // with length 1 although {"state":"connected"} would name all that is required. The field state
  // itself does not take null.
  expect_errors<PollAnswer>({
      {R"({"state":null})", "invalid type: null, expected a string"},
      {R"({"deviceId":"d"})", "missing field `state`"},
      {R"({"state":"connected","nodeToken":5})", "invalid type: integer `5`, expected a string"},
      {R"(["connected"])", "invalid length 1, expected struct PollAnswer with 4 elements"},
      {"[]", "invalid length 0, expected struct PollAnswer with 4 elements"},
      {R"(["s",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct PollAnswer"},
  });
}

TEST(CheckAnswerTest, ReadsAnAnswerWithAChallenge) {
  const auto answer = CheckAnswer::from_value(parsed(
      R"({"accepted":false,"reason":"hash_mismatch","serverTip":18446744073709551615,"nextInSeconds":30,)"
      R"("challenge":{"id":"c1","ledger":"cold:zor","from":10,"to":20,"nonce":"ab12"}})"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->accepted);
  EXPECT_EQ(answer->reason, "hash_mismatch");
  // Compares an optional with a plain value, which is false when the optional is empty, so no
  // separate check for presence is needed. The number is the largest u64 and would lose its last
  // digits in a double.
  EXPECT_EQ(answer->server_tip, 18446744073709551615ULL);
  EXPECT_EQ(answer->next_in_seconds, 30u);
  EXPECT_EQ(answer->challenge, (Challenge{"c1", "cold:zor", 10, 20, "ab12"}));
}

TEST(CheckAnswerTest, NullOrAbsentOptionalsAreAbsent) {
  // Three spellings of the same answer: keys left out, keys set to null, and the array form with
  // null in each optional place. All must compare equal to a record that has only accepted set.
  for (const std::string text :
       {R"({"accepted":true})",
        R"({"accepted":true,"reason":null,"serverTip":null,"nextInSeconds":null,"challenge":null})",
        R"([true,null,null,null,null])"}) {
    SCOPED_TRACE(text);
    const auto answer = CheckAnswer::from_value(parsed(text));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (CheckAnswer{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  }
}

TEST(CheckAnswerTest, Fails) {
  // Two whole-looking numbers fail as floating point. -0 is read as -0.0 because an integer has no
  // negative zero, and 18446744073709551616 is 2^64, one more than u64 holds, so it becomes a
  // double and is printed rounded as 18446744073709552000.0. Errors inside the challenge come out
  // unchanged, with no hint of the outer record.
  expect_errors<CheckAnswer>({
      {"null", "invalid type: null, expected struct CheckAnswer"},
      {R"({"accepted":true,"challenge":"x"})",
       "invalid type: string \"x\", expected struct Challenge"},
      // Present keys are read before missing ones are reported.
      {R"({"serverTip":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"reason":"r"})", "missing field `accepted`"},
      // Keys are read in byte order: accepted before reason.
      {R"({"reason":5,"accepted":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"accepted":true,"nextInSeconds":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"accepted":true,"nextInSeconds":-0})",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"({"accepted":true,"serverTip":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"accepted":true,"serverTip":"12"})", "invalid type: string \"12\", expected u64"},
      {R"({"accepted":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"accepted":true,"challenge":{"id":"c","ledger":"l","from":1,"to":2}})",
       "missing field `nonce`"},
      {R"({"accepted":true,"challenge":["c","l",1,-2,"n"]})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"accepted":true,"challenge":["c","l",1,2]})",
       "invalid length 4, expected struct Challenge with 5 elements"},
      {R"([true])", "invalid length 1, expected struct CheckAnswer with 5 elements"},
  });
}

TEST(ChallengeTest, NullGivesNoChallenge) {
  // The result has two layers: the outer one tells whether reading succeeded, the inner one
  // whether there is a challenge. Null is a success with an empty inner layer, which is how an
  // answer can carry "challenge":null.
  const auto none = Challenge::from_value(json::Value(nullptr));
  ASSERT_TRUE(none.has_value()) << none.error();
  // The arrow passes through the outer layer, so this asks the inner optional; none.has_value()
  // would be true here.
  EXPECT_FALSE(none->has_value());

  // Covers both ends of the u64 range, 0 and 2^64 - 1, in the from and to fields.
  const auto array =
      Challenge::from_value(parsed(R"(["c","cold:zoc",0,18446744073709551615,"ff"])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (Challenge{"c", "cold:zoc", 0, 18446744073709551615ULL, "ff"}));
}

// Each index equals the field's place in the record's array form, for example username at 3 in
// ["claimed",null,null,"anna"]. Moving a field changes both its index and the arrays that can be
// read.
TEST(FieldIndexTest, NodeServiceRecordsMapTheirKeys) {
  EXPECT_EQ(PairingStarted::field_index("pollSeconds"), 5u);
  EXPECT_EQ(PairingStarted::field_index("pairingid"), std::nullopt);
  EXPECT_EQ(PollAnswer::field_index("username"), 3u);
  EXPECT_EQ(CheckAnswer::field_index("challenge"), 4u);
  EXPECT_EQ(CheckAnswer::field_index("serverTip"), 2u);
  EXPECT_EQ(Challenge::field_index("nonce"), 4u);
  EXPECT_EQ(Challenge::field_index("id"), 0u);
  EXPECT_EQ(Challenge::field_index(""), std::nullopt);
}

}  // namespace
}  // namespace orvanta
