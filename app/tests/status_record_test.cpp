/*
 * Pins the exact JSON text written for the status, pairing and settings records, including field
 * order and the absence of spaces. One test takes its snapshot from a node that has just been
 * made; the others fill the structs by hand, so each value in the output can be traced to its
 * input.
 */
#include "status_record.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/node_fixture.h"

namespace orvanta {
namespace {

// The row starts after the ledger name and ends with the closing brace, so the test puts
// {"ledger":"…", in front of it for each ledger.
constexpr std::string_view kFreshRow =
    R"("register_tip":null,"verified_tip":null,"verified_hash":null,"blocks":0,)"
    R"("content_checked":0,"problem":null,"last_report_ok":null,"last_report_at":null})";

class FreshNodeTest : public testing::NodeFixture {};

TEST_F(FreshNodeTest, StatusRecordRightAfterStartUp) {
  const auto& node = make_node();
  // Both ledgers are listed before anything has been loaded, zor ahead of zoc. Unknown values are
  // written as null rather than left out, while the counters start at 0.
  EXPECT_EQ(status_record_json(status_snapshot(node)),
            std::string(R"({"state":"not_connected","username":null,"ledgers":[)") +
                R"({"ledger":"cold:zor",)" + std::string(kFreshRow) + R"(,{"ledger":"cold:zoc",)" +
                std::string(kFreshRow) +
                R"(],"me":null,"events":[],"last_error":null,"pairing":null})");
}

TEST(StatusRecordTest, EveryFieldInItsOrder) {
  StatusSnapshot status;
  status.state = "running";
  status.username = "mia";
  // The largest 64-bit value must keep all its digits: a detour through double would round it to
  // 18446744073709551616, and a signed type would print -1.
  status.ledgers.push_back(
      LedgerStatus{.ledger = "cold:zor",
                   .register_tip = 1200,
                   .verified_tip = 1199,
                   .verified_hash = "ab12",
                   .blocks = 1200,
                   .content_checked = 30,
                   .problem = "rewrite",
                   .last_report_ok = false,
                   .last_report_at = std::numeric_limits<std::uint64_t>::max()});
  // This row leaves the rest unset, so nulls are checked beside a fully filled row.
  status.ledgers.push_back(LedgerStatus{.ledger = "cold:zoc", .last_report_ok = true});
  status.me = json::parse_value(R"({"todayMinutes":95})").value();
  // Events keep the order of the snapshot, here the newer one first.
  status.events = {EventEntry{.at = 2, .kind = "alarm", .text = "neu"},
                   EventEntry{.at = 1, .kind = "ok", .text = "alt"}};
  status.last_error = "HTTP 503";
  status.pairing = PairingInfo{.user_code = "ABCD-EFGH", .verify_url = "u", .expires_at = "e"};

  EXPECT_EQ(
      status_record_json(status),
      R"({"state":"running","username":"mia","ledgers":[{"ledger":"cold:zor","register_tip":1200,)"
      R"("verified_tip":1199,"verified_hash":"ab12","blocks":1200,"content_checked":30,)"
      R"("problem":"rewrite","last_report_ok":false,"last_report_at":18446744073709551615},)"
      R"({"ledger":"cold:zoc","register_tip":null,"verified_tip":null,"verified_hash":null,)"
      R"("blocks":0,"content_checked":0,"problem":null,"last_report_ok":true,)"
      R"("last_report_at":null}],"me":{"todayMinutes":95},"events":[{"at":2,"kind":"alarm",)"
      R"("text":"neu"},{"at":1,"kind":"ok","text":"alt"}],"last_error":"HTTP 503",)"
      R"("pairing":{"user_code":"ABCD-EFGH","verify_url":"u","expires_at":"e"}})");
}

TEST(StatusRecordTest, MeComesBackWithTheKeysOfEveryObjectSorted) {
  StatusSnapshot status;
  // Keys are given unsorted and at several depths, also inside an array. Objects are sorted at
  // each depth, so {"b":1,"a":-2} becomes {"a":-2,"b":1}, and the spaces between members
  // disappear.
  status.me = json::parse_value(
                  R"({"reward":{"payout":false,"boostPercent":10,"cpCapPerDay":120},)"
                  R"( "challengesToday":{"total":3,"ok":2},"todayMinutes":95,)"
                  R"( "boostHoursToday":1.5,"network":{"active":1234},"list":[{"b":1,"a":-2}],)"
                  R"( "text":"\u00e4\n"})")
                  .value();
  const std::string record = status_record_json(status);
  // The 5 skips the key with its quotes and colon. The opening quote in the search keeps it from
  // matching the end of "username".
  const auto begin = record.find(R"("me":)") + 5;
  const auto end = record.find(R"(,"events":)");
  EXPECT_EQ(
      record.substr(begin, end - begin),
      R"({"boostHoursToday":1.5,"challengesToday":{"ok":2,"total":3},"list":[{"a":-2,"b":1}],)"
      R"("network":{"active":1234},"reward":{"boostPercent":10,"cpCapPerDay":120,)"
      "\"payout\":false},\"text\":\"\xc3\xa4\\n\",\"todayMinutes\":95}");
}

TEST(StatusRecordTest, TextsAreEscapedAsJsonStrings) {
  struct Case {
    std::string text;
    std::string written;  // between the quotes
  };
  const Case cases[] = {
      {"quote \" and backslash \\", R"(quote \" and backslash \\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\x00\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"\x0b\x1b", R"(\u000b\u001b)"},
      {"slash / and delete \x7f stay", "slash / and delete \x7f stay"},
      {"B\xc3\xbcro \xe2\x80\x93 \xf0\x9f\x90\x9d", "B\xc3\xbcro \xe2\x80\x93 \xf0\x9f\x90\x9d"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    StatusSnapshot status;
    status.last_error = c.text;
    const std::string record = status_record_json(status);
    // Searching up to the next key proves that the text ends where expected, with nothing added
    // after it.
    EXPECT_NE(record.find(R"("last_error":")" + c.written + R"(","pairing")"), std::string::npos)
        << record;
  }
}

TEST(StatusRecordTest, PairingInfoAndSettingsInfo) {
  // The quote inside the code is escaped, while the slashes, "?" and "=" of the address stay as
  // they are.
  EXPECT_EQ(pairing_info_json(PairingInfo{.user_code = "AB\"C",
                                          .verify_url = "https://x/verbinden?code=AB",
                                          .expires_at = "2030-01-01T00:00:00Z"}),
            R"({"user_code":"AB\"C","verify_url":"https://x/verbinden?code=AB",)"
            R"("expires_at":"2030-01-01T00:00:00Z"})");
  EXPECT_EQ(settings_info_json(SettingsInfo{.autostart = true, .version = "0.1.1"}),
            R"({"autostart":true,"version":"0.1.1"})");
  EXPECT_EQ(settings_info_json(SettingsInfo{.autostart = false, .version = "0.1.1"}),
            R"({"autostart":false,"version":"0.1.1"})");
}

}  // namespace
}  // namespace orvanta
