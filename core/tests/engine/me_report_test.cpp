/*
 * Checks report_me, which posts a signed request to /v1/node/me and puts the answer into the
 * node's status. A loopback server replies with whatever answer_ and status_ hold, so a test sets
 * these before the call. The hook on_me_ runs inside the server's handler while report_me still
 * waits, which lets a test change the identity in that gap. The tests cover good answers, the
 * signed text, failures, late answers and a key that cannot sign.
 */
#include "orvanta/me_report.h"

#include <fmt/format.h>

#include "backend/loopback_server.h"
#include "node_fixture.h"

namespace orvanta {
namespace {

class MeReportTest : public testing::NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    auto& node = make_node(NodeConfig{.api_url = service_.base()});
    ASSERT_TRUE(store_
                    ->save(Identity{.device_id = "dev-3",
                                    .node_token = "tok-3",
                                    .secret_key = std::string(64, '2'),
                                    .username = "ada"})
                    .has_value());
    node.status.username = "ada";
  }

  std::string answer_;
  int status_ = 200;
  // Runs while the node waits for the answer.
  std::function<void()> on_me_;
  // As the last member, the server is built after and destroyed before the three members its
  // handler reads through this. Moving it above them would break that order.
  testing::LoopbackServer service_{[this](httplib::Server& s) {
    s.Post("/v1/node/me", [this](const httplib::Request&, httplib::Response& res) {
      if (on_me_) on_me_();
      res.status = status_;
      res.set_content(answer_, "application/json");
    });
  }};
};

TEST_F(MeReportTest, AnswerReplacesMeWholeAndATextUsernameTheName) {
  // The name changes only for a text under "username" in an object; null, 7 and the array leave
  // "ada". me takes any JSON whole, and an empty body becomes a JSON null, which is a set value
  // and not an absent one. The first answer comes back with its keys sorted, so the parsed value
  // is compared, not the received text.
  const struct {
    std::string_view answer;
    std::string_view username;
    std::string_view me;  // as written back
  } cases[] = {
      {R"({"username":"bea","reward":{"payout":true},"challengesToday":{"ok":1}})", "bea",
       R"({"challengesToday":{"ok":1},"reward":{"payout":true},"username":"bea"})"},
      {R"({"todayMinutes":5})", "ada", R"({"todayMinutes":5})"},
      {R"({"username":null})", "ada", R"({"username":null})"},
      {R"({"username":7})", "ada", R"({"username":7})"},
      {R"(["username","x"])", "ada", R"(["username","x"])"},
      {R"("text")", "ada", R"("text")"},
      {"", "ada", "null"},  // 200 without a body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer_ = std::string(c.answer);
    node_->status.me = json::Value("previous");
    node_->status.username = "ada";
    report_me(*node_);
    const auto status = status_snapshot(*node_);
    EXPECT_EQ(status.username, c.username);
    ASSERT_TRUE(status.me.has_value());
    EXPECT_EQ(json::write_compact(*status.me), c.me);
  }
}

TEST_F(MeReportTest, RequestIsSignedOverDeviceAndTime) {
  answer_ = "{}";
  clock_ms_ = 1'777'000'000'000;
  report_me(*node_);
  const auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].headers.find("x-node-token")->second, "tok-3");
  const auto keys = derive_signing_keys(std::string(64, '2'));
  // The signed text is built from the device id and the fixed clock, with the key SetUp stored.
  // The time in it must be the same number as ts in the body. Doubled braces in the format string
  // yield single ones.
  EXPECT_EQ(received[0].body, fmt::format(R"({{"sig":"{}","ts":1777000000000}})",
                                          sign_hex(*keys, "orvanta1|me|dev-3|1777000000000")));
}

TEST_F(MeReportTest, FailuresKeepTheLastAnswer) {
  // A 401 alone does not cost the node its identity; the code in the body decides. Even when the
  // expired token removes identity and username, me keeps the last answer.
  const struct {
    int status;
    std::string_view body;
    bool identity_kept;
  } cases[] = {
      {502, "bad gateway", true},
      {401, R"({"code":"SIGNATURE_INVALID"})", true},
      {401, R"({"code":"NODE_TOKEN_EXPIRED"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Rebuilds node and store, since a case may delete the identity. The server and its answer
    // fields are members and live on.
    TearDown();
    SetUp();
    node_->status.me = json::Value::object({{"todayMinutes", 3}});
    status_ = c.status;
    answer_ = std::string(c.body);
    report_me(*node_);
    const auto status = status_snapshot(*node_);
    EXPECT_EQ(json::write_compact(*status.me), R"({"todayMinutes":3})");
    EXPECT_FALSE(status.last_error.has_value());
    EXPECT_EQ(store_->load().has_value(), c.identity_kept);
    EXPECT_EQ(status.username, c.identity_kept ? std::optional<std::string>("ada") : std::nullopt);
  }
}

// While the request is on its way the person logs out, and perhaps pairs again as "bea"; the
// answer, or the refusal of the old token, then belongs to an account the node has left.
TEST_F(MeReportTest, LateAnswerForALeftIdentityChangesNothing) {
  const Identity bea{.device_id = "dev-4",
                     .node_token = "tok-4",
                     .secret_key = std::string(64, '4'),
                     .username = "bea"};
  const struct {
    const char* name;
    int status;
    std::string_view body;
    bool paired_again;
  } cases[] = {
      {"answer after logout", 200, R"({"username":"ada","todayMinutes":9})", false},
      {"answer after a new pairing", 200, R"({"username":"ada","todayMinutes":9})", true},
      {"refusal after logout", 401, R"({"code":"NODE_TOKEN_INVALID"})", false},
      {"refusal after a new pairing", 401, R"({"code":"NODE_TOKEN_EXPIRED"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    status_ = c.status;
    answer_ = std::string(c.body);
    // Swaps the identity after the request has arrived and before its answer leaves. A refusal
    // then concerns "tok-3", so a newly stored "tok-4" must survive it.
    on_me_ = [&] { log_out_meanwhile(c.paired_again ? std::optional(bea) : std::nullopt); };
    report_me(*node_);
    // The hook refers to this round's c, so it must not outlive the round.
    on_me_ = nullptr;

    const auto status = status_snapshot(*node_);
    EXPECT_EQ(status.state, c.paired_again ? "syncing" : "not_connected");
    EXPECT_EQ(status.username, c.paired_again ? std::optional<std::string>("bea") : std::nullopt);
    EXPECT_EQ(status.me, std::nullopt);
    EXPECT_TRUE(status.events.empty());
    EXPECT_EQ(store_->load(), c.paired_again ? std::optional(bea) : std::nullopt);
  }
}

TEST_F(MeReportTest, UnusableKeySendsNothing) {
  // Replaces the usable identity from SetUp, so the key is what keeps the request from being sent.
  ASSERT_TRUE(
      store_->save(Identity{.device_id = "d", .node_token = "t", .secret_key = "xyz"}).has_value());
  report_me(*node_);
  EXPECT_TRUE(service_.received().empty());
}

}  // namespace
}  // namespace orvanta
