/*
 * Raises alarms through report_alarm() and checks each where it leaves a trace: the request the
 * service gets, the node's event list and the problem shown on the ledger's row. Most cases run
 * against the devnet, which keeps the alarms it accepted. The refusal case uses a loopback server
 * that answers 401 instead, with a hook that changes the stored identity while the request is
 * still open. The last test covers the character cut by itself.
 */
#include "orvanta/alarm.h"

#include "backend/loopback_server.h"
#include "devnet_node.h"

namespace orvanta {
namespace {

class AlarmTest : public testing::DevnetNodeFixture {
 protected:
  // Dereferences node_, so a test has to call start() first.
  std::vector<EventEntry> events() { return status_snapshot(*node_).events; }
};

TEST_F(AlarmTest, BodyCarriesTheReportSignedAndCut) {
  auto& node = start(10);
  // 501 characters of two bytes each: the cut counts characters, not bytes.
  std::string text;
  for (int i = 0; i < 501; ++i) text += "\xC3\xA4";
  report_alarm(node, AlarmReport{.ledger = "cold:zoc", .height = 7, .kind = "merkle_mismatch",
                                 .text = text});
  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), 1u);  // the devnet checked the signature, token and time stamp
  // 501 characters make 1002 bytes; the cut to 500 characters leaves 1000. A cut to 500 bytes
  // would keep only 250 characters.
  EXPECT_EQ(alarms[0].details, text.substr(0, 1000));
  EXPECT_EQ(alarms[0].kind, "merkle_mismatch");
  EXPECT_EQ(alarms[0].height, 7u);
  EXPECT_FALSE(alarms[0].blocks.has_value());
  // Blocks that were not given leave the key out of the body altogether, unlike the empty list in
  // the next test.
  EXPECT_EQ(alarms[0].body.find("\"blocks\""), std::string::npos);
  EXPECT_EQ(status_snapshot(node).ledgers[1].problem, "merkle_mismatch");
}

TEST_F(AlarmTest, EmptyBlocksAreSentAsAnEmptyArray) {
  auto& node = start(10);
  report_alarm(node, AlarmReport{.ledger = "cold:zor", .height = 3, .kind = "history_rewritten",
                                 .text = "x", .blocks = std::vector<json::Value>{}});
  const auto alarms = net_->service().alarms();
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].blocks, "[]");
  EXPECT_TRUE(alarms[0].body.starts_with("{\"blocks\":[],\"details\":\"x\",\"height\":3,"))
      << alarms[0].body;
}

// Ledger, height and kind together identify an alarm. The fourth report repeats the first in all
// three, so four calls leave three alarms and three events.
TEST_F(AlarmTest, KindsAndHeightsAreSeparateAlarms) {
  auto& node = start(10);
  const AlarmReport reports[] = {
      {.ledger = "cold:zor", .height = 5, .kind = "merkle_mismatch", .text = "t"},
      {.ledger = "cold:zor", .height = 5, .kind = "tx_count_mismatch", .text = "t"},
      {.ledger = "cold:zor", .height = 6, .kind = "merkle_mismatch", .text = "t"},
      {.ledger = "cold:zor", .height = 5, .kind = "merkle_mismatch", .text = "t"},  // again
  };
  for (const auto& r : reports) report_alarm(node, r);
  EXPECT_EQ(net_->service().alarms().size(), 3u);
  EXPECT_EQ(events().size(), 3u);
  // The newest event comes first: this is the third report, as the repeated fourth added none.
  EXPECT_EQ(events()[0].text, "cold:zor #6: t (merkle_mismatch)");
  EXPECT_EQ(status_snapshot(node).ledgers[0].problem, "merkle_mismatch");
}

TEST_F(AlarmTest, WithoutIdentityTheEventGoesOutAndTheReportWaits) {
  auto& node = start(10);
  ASSERT_TRUE(store_->remove().has_value());
  const AlarmReport report{.ledger = "cold:zor", .height = 2, .kind = "chain_shortened",
                           .text = "Das Register ist kürzer als die eigene Kopie"};
  report_alarm(node, report);
  EXPECT_TRUE(net_->service().alarms().empty());
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(status_snapshot(node).ledgers[0].problem, "chain_shortened");

  pair();
  // The same report again, now with an identity. Since the first attempt was never accepted, it
  // does not count as a repeat: it is sent and raises a second event.
  report_alarm(node, report);
  EXPECT_EQ(net_->service().alarms().size(), 1u);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(AlarmTest, LedgerWithoutRowStillReports) {
  auto& node = start(10);
  report_alarm(node, AlarmReport{.ledger = "cold:xyz", .height = 1, .kind = "height_gap",
                                 .text = "Höhen nicht fortlaufend"});
  EXPECT_EQ(net_->service().alarms().size(), 1u);
  // No row exists for this ledger, so the alarm must not mark some other ledger's row.
  for (const auto& row : status_snapshot(node).ledgers) EXPECT_FALSE(row.problem.has_value());
}

// The person logs out while the report is on its way, and perhaps pairs again; the service then
// refuses the old token.
class AlarmRefusalTest : public testing::NodeFixture {
 protected:
  // Runs on a server thread and is read there without a lock, so set or clear it only while no
  // report is under way. Declared before service_, it outlives the server's thread.
  std::function<void()> on_alarm_;
  testing::LoopbackServer service_{[this](httplib::Server& s) {
    s.Post("/v1/node/alarm", [this](const httplib::Request&, httplib::Response& res) {
      if (on_alarm_) on_alarm_();
      res.status = 401;
      res.set_content(R"({"code":"NODE_TOKEN_INVALID"})", "application/json");
    });
  }};
};

TEST_F(AlarmRefusalTest, RefusedTokenOfALeftIdentityNeitherDeletesNorWarns) {
  const Identity old{.device_id = "dev-5",
                     .node_token = "tok-5",
                     .secret_key = std::string(64, '5'),
                     .username = "ada"};
  const Identity bea{.device_id = "dev-6",
                     .node_token = "tok-6",
                     .secret_key = std::string(64, '6'),
                     .username = "bea"};
  for (const bool paired_again : {false, true}) {
    SCOPED_TRACE(paired_again ? "paired again" : "logged out");
    node_.reset();
    auto& node = make_node(NodeConfig{.api_url = service_.base()});
    ASSERT_TRUE(store_->save(old).has_value());
    node.status.state = "running";
    // The hook runs inside the handler, after the request has left with the old token and before
    // the 401 goes back. The refusal therefore meets a store that is already empty or already
    // holds the new identity.
    on_alarm_ = [&] { log_out_meanwhile(paired_again ? std::optional(bea) : std::nullopt); };
    report_alarm(node, AlarmReport{.ledger = "cold:zor", .height = 4, .kind = "height_gap",
                                   .text = "Höhen nicht fortlaufend"});
    on_alarm_ = nullptr;

    // A refusal of tok-5 says nothing about tok-6, so the new pairing has to survive it.
    EXPECT_EQ(store_->load(), paired_again ? std::optional(bea) : std::nullopt);
    const auto snap = status_snapshot(node);
    EXPECT_EQ(snap.state, paired_again ? "syncing" : "not_connected");
    ASSERT_EQ(snap.events.size(), 1u);  // the alarm itself, no warning after it
    EXPECT_EQ(snap.events[0].kind, "alarm");
    std::lock_guard lock(node.db_mutex);
    const auto stored = node.db.meta_get("alarm:cold:zor:4:height_gap");
    // The outer value tells that the read worked, the inner one whether the key has an entry.
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->has_value());  // not accepted, so raised and reported again next time
  }
}

TEST(CutChars, CountsUnicodeScalarValues) {
  EXPECT_EQ(cut_chars("abc", 2), "ab");
  EXPECT_EQ(cut_chars("abc", 3), "abc");
  // One code point of four bytes counts as one, so a limit of 1 keeps all four and drops the x.
  EXPECT_EQ(cut_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_chars("", 0), "");
}

}  // namespace
}  // namespace orvanta
