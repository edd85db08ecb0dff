/*
 * Runs single cycles of run_check_cycle against a loopback service that plays back scripted
 * answers, and once against the devnet, whose service verifies signatures and digests itself. A
 * case shapes the two ledger rows of the node's status, stores blocks if a challenge needs them,
 * queues answers and runs the cycle. It then judges the returned wait in seconds, the requests
 * received, the status snapshot with its events, and the identity store. Rows are checked in
 * order, cold:zor before cold:zoc, so the first queued answer belongs to cold:zor. Scripts, events
 * and identity outlive a cycle, which is why most tables call fresh() for each case.
 */
#include "orvanta/check_cycle.h"

#include <deque>

#include <devnet/crypto.h>
#include <fmt/format.h>

#include "backend/loopback_server.h"
#include "devnet_node.h"
#include "orvanta/sync.h"

namespace orvanta {
namespace {

constexpr std::string_view kZor = "cold:zor";
constexpr std::string_view kZoc = "cold:zoc";
// The warning for a challenge whose range the copy doesn't hold in full, for example 5 to 7 with 6
// missing. No answer is sent then.
constexpr std::string_view kUnanswerable =
    "Stichprobe nicht beantwortbar (Kopie noch unvollständig)";
// The warning after an answer did go out and the service replied with a success status, but
// without "ok":true.
constexpr std::string_view kNotAccepted = "Stichprobe nicht anerkannt";

// The stored hash of height h in the scripted copies: 64 hex digits that differ per height.
std::string stored_hash(std::uint64_t h) { return fmt::format("{:064x}", 0xab00 + h); }

// One HTTP answer. The body is sent exactly as written, so it may be HTML, incomplete JSON or
// empty, while the content type still says JSON.
struct Scripted {
  int status = 200;
  std::string body;
};

// A node service whose answers to checks and challenge answers the test scripts in order; an
// exhausted script answers {"accepted":true}, and {} for answers.
class CheckCycleTest : public testing::NodeFixture {
 protected:
  // Leaves both rows fit to be reported, so that a test only has to spoil the one thing it is
  // about. The tips are written straight into the status with no blocks behind them; a challenge
  // needs store_heights as well.
  void SetUp() override {
    NodeFixture::SetUp();
    auto& node = make_node(NodeConfig{.api_url = service_.base()});
    ASSERT_TRUE(
        store_
            ->save(Identity{
                .device_id = "dev-7", .node_token = "tok-7", .secret_key = std::string(64, '1')})
            .has_value());
    node.status.state = "running";
    for (auto& row : node.status.ledgers) {
      row.verified_tip = 100;
      row.verified_hash = stored_hash(100);
      row.register_tip = 101;
    }
  }

  // A new node and store for the next case of a table; the service forgets what it received.
  void fresh() {
    // The service is a member of the fixture and survives TearDown, so its request log, both
    // scripts and the hooks have to be cleared by hand. An answer left over from one case would
    // otherwise go to the first check of the next.
    TearDown();
    SetUp();
    service_.forget_received();
    script_checks({});
    script_answers({});
    on_check_ = nullptr;
    on_answer_ = nullptr;
  }

  // Stores heights `heights` of `ledger` with the scripted hashes.
  void store_heights(std::string_view ledger, std::initializer_list<std::uint64_t> heights) {
    // The heights may have gaps, and several challenge tests depend on that. The blocks don't
    // chain to each other; a challenge uses only their heights and hashes.
    std::vector<Block> blocks;
    for (auto h : heights) {
      blocks.push_back(Block{.header = {.v = "1",
                                        .ledger = std::string(ledger),
                                        .height = std::to_string(h),
                                        .prev = std::string(64, '0'),
                                        .merkle_root = std::string(64, '0'),
                                        .tx_count = "0",
                                        .ts = "1"},
                             .hash = stored_hash(h),
                             .signature = std::string(128, '0')});
    }
    // The cycle uses this same connection, hence the lock. A failed ASSERT leaves only this
    // helper, not the test that called it.
    std::lock_guard lock(node_->db_mutex);
    ASSERT_TRUE(node_->db.insert_blocks(blocks).has_value());
  }

  // Replaces what is still queued instead of adding to it. The lock is needed because the handlers
  // take answers on the server's thread.
  void script_checks(std::vector<Scripted> answers) {
    std::lock_guard lock(mutex_);
    checks_.assign(answers.begin(), answers.end());
  }
  void script_answers(std::vector<Scripted> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }

  // Matches the target as it came over the wire, still percent-encoded. The prefixes for checks
  // and for challenge answers part at "che" and "cha", so neither picks up the other's requests.
  std::vector<testing::ReceivedRequest> received(std::string_view prefix) {
    std::vector<testing::ReceivedRequest> out;
    for (auto& r : service_.received()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }
  std::vector<nlohmann::json> check_bodies() {
    std::vector<nlohmann::json> out;
    for (auto& r : received("/v1/node/check")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  std::vector<EventEntry> events() { return status_snapshot(*node_).events; }

  // The doubled braces are fmt's escape for single ones. The slash in the id "c/1" is there to
  // show that it gets encoded in the request path and stays plain in the signed text.
  static std::string challenge_json(std::string_view ledger, std::uint64_t from, std::uint64_t to,
                                    std::string_view nonce) {
    return fmt::format(R"({{"accepted":true,"challenge":{{"id":"c/1","ledger":"{}","from":{},)"
                       R"("to":{},"nonce":"{}"}}}})",
                       ledger, from, to, nonce);
  }

  // Guards the two queues, which the test thread fills and the server thread empties. The hooks
  // are outside it: tests set and clear them only between cycles.
  std::mutex mutex_;
  std::deque<Scripted> checks_;
  std::deque<Scripted> answers_;
  // Run while the node waits for the answer to a check, or to a challenge answer.
  std::function<void()> on_check_;
  std::function<void()> on_answer_;
  // Declared last on purpose: the queues and hooks exist before the first handler can run, and the
  // server is destroyed before they are.
  testing::LoopbackServer service_{[this](httplib::Server& s) {
    // Takes the front answer, or the fallback once the queue is empty. The handlers capture this
    // lambda by copy because it is a local of the setup function, which has returned by the time a
    // request arrives.
    auto next = [this](std::deque<Scripted>& queue, std::string fallback) {
      std::lock_guard lock(mutex_);
      if (queue.empty()) return Scripted{200, std::move(fallback)};
      Scripted s = queue.front();
      queue.pop_front();
      return s;
    };
    s.Post("/v1/node/check", [this, next](const httplib::Request&, httplib::Response& res) {
      // Called before the answer is taken and without mutex_ held. Whatever the hook changes in
      // the node is therefore complete before the node can see the response.
      if (on_check_) on_check_();
      auto a = next(checks_, R"({"accepted":true})");
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    s.Post(R"(/v1/node/challenge/.*)",
           [this, next](const httplib::Request&, httplib::Response& res) {
             if (on_answer_) on_answer_();
             auto a = next(answers_, "{}");
             res.status = a.status;
             res.set_content(a.body, "application/json");
           });
  }};
};

// The state is compared exactly, so even "Running" counts as not running. The wait is 10 seconds
// in each of these cases, against 60 after a normal cycle.
TEST_F(CheckCycleTest, NothingIsSentWithoutIdentityOrWhenNotRunning) {
  for (std::string_view state : {"syncing", "paused", "pairing", "not_connected", "Running"}) {
    SCOPED_TRACE(state);
    node_->status.state = std::string(state);
    EXPECT_EQ(run_check_cycle(*node_), 10u);
  }
  node_->status.state = "running";
  // The state is "running" again here, which leaves the missing identity as the only reason to
  // send nothing. The final check on the request log covers the state cases too.
  ASSERT_TRUE(store_->remove().has_value());
  EXPECT_EQ(run_check_cycle(*node_), 10u);
  EXPECT_TRUE(service_.received().empty());
}

// The second row gets a mixed-case hash to show that "ABcd" goes into both the body and the signed
// text unchanged, with no folding to lower case.
TEST_F(CheckCycleTest, BodyIsSignedOverTheRowsHead) {
  node_->status.ledgers[1].verified_tip = 55;
  node_->status.ledgers[1].verified_hash = "ABcd";
  node_->status.ledgers[1].register_tip.reset();
  clock_ms_ = 1'800'000'000'000;
  EXPECT_EQ(run_check_cycle(*node_), 60u);
  const auto checks = received("/v1/node/check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].headers.find("x-node-token")->second, "tok-7");
  const auto keys = derive_signing_keys(std::string(64, '1'));
  // Timestamps must grow strictly even while the clock stands still: cold:zor's check takes ...000
  // and cold:zoc's, at the same clock value, takes ...001.
  const std::uint64_t ts = 1'800'000'000'001;  // the first went out at the clock's value
  const std::string expected_sig =
      sign_hex(*keys, fmt::format("orvanta1|check|dev-7|cold:zoc|55|ABcd|{}", ts));
  // The whole body is compared as text, which also fixes the key order, the height and ts as bare
  // numbers, and the absence of further members.
  EXPECT_EQ(
      checks[1].body,
      fmt::format(R"({{"headHash":"ABcd","height":55,"ledger":"cold:zoc","sig":"{}","ts":{}}})",
                  expected_sig, ts));
}

// A row is reported when it has a tip and a hash, has no problem, and the register is at most two
// blocks ahead. With the tip at 100, a register tip of 102 still passes and 103 does not. An
// unknown register tip, or one below the copy, is no obstacle.
TEST_F(CheckCycleTest, EligibilityOfARow) {
  const struct {
    std::string_view name;
    std::function<void(LedgerStatus&)> edit;
    bool reported;
  } cases[] = {
      {"register two ahead", [](auto& r) { r.register_tip = 102; }, true},
      {"register three ahead", [](auto& r) { r.register_tip = 103; }, false},
      {"register behind the copy", [](auto& r) { r.register_tip = 4; }, true},
      {"no register tip", [](auto& r) { r.register_tip.reset(); }, true},
      {"a problem", [](auto& r) { r.problem = "chain_shortened"; }, false},
      {"no hash", [](auto& r) { r.verified_hash.reset(); }, false},
      {"no tip", [](auto& r) { r.verified_tip.reset(); }, false},
      {"tip at the top",
       [](auto& r) {
         // Guards the lag test against overflow. Written as tip + 2 >= register_tip, the sum would
         // wrap around to 1 and the row would wrongly be held back.
         r.verified_tip = UINT64_MAX;
         r.register_tip = UINT64_MAX;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    node_->status.ledgers[1].verified_tip.reset();  // only cold:zor can be reported
    c.edit(node_->status.ledgers[0]);
    // Still 60 when no row qualifies: the 10-second wait is for a node that isn't running or has
    // no identity, not for a cycle with nothing to report.
    EXPECT_EQ(run_check_cycle(*node_), 60u);
    EXPECT_EQ(received("/v1/node/check").size(), c.reported ? 1u : 0u);
    EXPECT_EQ(status_snapshot(*node_).ledgers[0].last_report_ok.has_value(), c.reported);
  }
}

// The wait is kept within 30 to 600 seconds, so 0 becomes 30 and 10000 becomes 600. A later answer
// that names no value leaves the earlier one standing: 100 followed by nothing stays 100, while
// 100 followed by 200 gives 200.
TEST_F(CheckCycleTest, NextInSecondsIsClampedAndTheLastNamedWins) {
  const struct {
    std::string_view first;
    std::string_view second;
    std::uint64_t secs;
  } cases[] = {
      {R"({"accepted":true,"nextInSeconds":0})", R"({"accepted":true})", 30},
      {R"({"accepted":true,"nextInSeconds":30})", R"({"accepted":true})", 30},
      {R"({"accepted":true,"nextInSeconds":45})", R"({"accepted":true})", 45},
      {R"({"accepted":true,"nextInSeconds":600})", R"({"accepted":true})", 600},
      {R"({"accepted":true,"nextInSeconds":10000})", R"({"accepted":true})", 600},
      {R"({"accepted":true})", R"({"accepted":true})", 60},
      {R"({"accepted":true,"nextInSeconds":100})", R"({"accepted":false})", 100},
      {R"({"accepted":true,"nextInSeconds":100})", R"({"accepted":true,"nextInSeconds":200})", 200},
      {R"({"accepted":true})", R"({"accepted":true,"nextInSeconds":31})", 31},
  };
  // Works without fresh(): each cycle sends two checks and so uses up exactly the two answers
  // queued for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + std::string(c.second));
    script_checks({{200, std::string(c.first)}, {200, std::string(c.second)}});
    EXPECT_EQ(run_check_cycle(*node_), c.secs);
  }
}

// A refusal with "accepted":false is still a readable answer. It is recorded as a report with
// last_report_ok false and a time, and is not an error.
TEST_F(CheckCycleTest, ReportFieldsFollowTheAnswer) {
  clock_ms_ = 1'750'000'000'000;
  script_checks({{200, R"({"accepted":false})"}, {200, R"({"accepted":true,"serverTip":7})"}});
  run_check_cycle(*node_);
  const auto rows = status_snapshot(*node_).ledgers;
  EXPECT_EQ(rows[0].last_report_ok, false);
  EXPECT_EQ(rows[1].last_report_ok, true);
  EXPECT_EQ(rows[0].last_report_at, 1'750'000'000'000u);
  EXPECT_FALSE(status_snapshot(*node_).last_error.has_value());
}

TEST_F(CheckCycleTest, FailedChecksSetLastErrorAndTheCycleGoesOn) {
  // For an error status the text is the status followed by the body's code, or by "HTTP" when the
  // body yields none, as with the HTML page. A success status with an unreadable body gets the
  // parser's message instead; an empty 204 is read as null.
  const struct {
    Scripted answer;
    std::string_view error;
  } cases[] = {
      {{500, "<html>oops</html>"}, "500 HTTP"},
      {{409, R"({"code":"TS_NOT_INCREASING"})"}, "409 TS_NOT_INCREASING"},
      {{200, R"({"reason":"x"})"}, "Antwort unlesbar: missing field `accepted`"},
      {{200, R"({"accepted":true,"challenge":{"id":"a","ledger":"cold:zor","from":1,"to":2}})"},
       "Antwort unlesbar: missing field `nonce`"},
      {{204, ""}, "Antwort unlesbar: invalid type: null, expected struct CheckAnswer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fresh();
    script_checks({c.answer, {200, R"({"accepted":true})"}});
    EXPECT_EQ(run_check_cycle(*node_), 60u);  // nextInSeconds of an unreadable answer not used
    const auto status = status_snapshot(*node_);
    EXPECT_EQ(status.last_error, c.error);
    // Only a readable answer counts as a report, so the failed row keeps both fields empty while
    // the second row is still checked and recorded.
    EXPECT_FALSE(status.ledgers[0].last_report_ok.has_value());
    EXPECT_FALSE(status.ledgers[0].last_report_at.has_value());
    EXPECT_EQ(status.ledgers[1].last_report_ok, true);
    // The answer without a nonce says "accepted":true, yet it is discarded as a whole: neither its
    // acceptance nor its challenge has any effect.
    EXPECT_TRUE(received("/v1/node/challenge").empty());
    EXPECT_TRUE(store_->load().has_value());
  }
}

// Either of the two codes with a 401 deletes the stored identity and sets the state to
// "not_connected". The cycle stops before cold:zoc's check, since that would carry the same token.
TEST_F(CheckCycleTest, RejectedTokenEndsTheCycleAtOnce) {
  for (std::string_view code : {"NODE_TOKEN_INVALID", "NODE_TOKEN_EXPIRED"}) {
    SCOPED_TRACE(code);
    fresh();
    // A marker value: finding 5 again afterwards shows that the second row was left alone.
    node_->status.ledgers[1].last_report_at = 5;
    script_checks({{401, fmt::format(R"({{"code":"{}"}})", code)}});
    EXPECT_EQ(run_check_cycle(*node_), 10u);
    EXPECT_EQ(received("/v1/node/check").size(), 1u);
    const auto status = status_snapshot(*node_);
    EXPECT_EQ(status.last_error, fmt::format("401 {}", code));
    EXPECT_EQ(status.state, "not_connected");
    EXPECT_EQ(status.ledgers[1].last_report_at, 5u);
    EXPECT_FALSE(store_->load().has_value());
  }
}

// The warning needs both "accepted":false and the reason to the letter. Another case, a trailing
// blank or an accepted answer keeps it quiet.
TEST_F(CheckCycleTest, HashMismatchWarnsOnlyForThatExactReason) {
  const struct {
    std::string_view answer;
    bool warns;
  } cases[] = {
      {R"({"accepted":false,"reason":"hash_mismatch"})", true},
      {R"({"accepted":false,"reason":"Hash_mismatch"})", false},
      {R"({"accepted":false,"reason":"hash_mismatch "})", false},
      {R"({"accepted":false,"reason":"behind"})", false},
      {R"({"accepted":true,"reason":"hash_mismatch"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fresh();
    script_checks({{200, std::string(c.answer)}, {200, R"({"accepted":true})"}});
    run_check_cycle(*node_);
    const auto evs = events();
    if (c.warns) {
      ASSERT_EQ(evs.size(), 1u);
      EXPECT_EQ(evs[0].kind, "warn");
      // The block number in the text is the row's verified tip, 100 from SetUp; the answer itself
      // names no height.
      EXPECT_EQ(evs[0].text, "cold:zor: Belmora kennt Block #100 anders – wird geprüft");
    } else {
      EXPECT_TRUE(evs.empty());
    }
  }
}

TEST_F(CheckCycleTest, ChallengeIsAnsweredWithTheDigestOfNonceAndStoredHashes) {
  // The copy is stored one block wider than the range on both sides. Including 4 or 8 by mistake
  // would change the digest and fail the test.
  store_heights(kZoc, {4, 5, 6, 7, 8});
  script_checks({{200, challenge_json(kZoc, 5, 7, "00FFab")}});  // carried by cold:zor's check
  script_answers({{200, R"({"ok":true})"}});
  run_check_cycle(*node_);

  const auto answers = received("/v1/node/challenge/");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].target, "/v1/node/challenge/c%2F1");  // the id stays one segment
  // The digest is taken over raw bytes, not hex text: 3 bytes of nonce followed by three hashes of
  // 32 bytes each in ascending height, 99 bytes together. The nonce is written in lower case here
  // because its letter case must not matter.
  std::string preimage = *devnet::from_hex("00ffab");
  for (std::uint64_t h : {5, 6, 7}) preimage += *devnet::from_hex(stored_hash(h));
  const std::string digest = devnet::to_hex(devnet::sha256(preimage));
  const auto body = nlohmann::json::parse(answers[0].body);
  EXPECT_EQ(body["result"], digest);
  const auto keys = derive_signing_keys(std::string(64, '1'));
  // The signed text holds the id as "c/1", not in the encoded form used in the path.
  EXPECT_EQ(body["sig"], sign_hex(*keys, fmt::format("orvanta1|answer|dev-7|c/1|{}|{}", digest,
                                                     body["ts"].get<std::uint64_t>())));
  // Checks and challenge answers draw on one rising sequence of timestamps, so the answer must be
  // later than the check that brought the challenge.
  EXPECT_GT(body["ts"].get<std::uint64_t>(),
            nlohmann::json::parse(received("/v1/node/check")[0].body)["ts"].get<std::uint64_t>());
  const auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].kind, "ok");
  EXPECT_EQ(evs[0].text, "Stichprobe cold:zoc #5–#7 richtig beantwortet");
}

// The copy holds 4, 5, 7 and 8. A range with from one above to is empty and still answerable; a
// wider inversion is treated like a missing block. For the broken nonces the range 4 to 5 is
// complete, so the nonce alone is what stops the answer.
TEST_F(CheckCycleTest, ChallengeRangesThatCannotOrNeedNotBeAnswered) {
  const struct {
    std::string_view name;
    std::uint64_t from, to;
    std::string_view nonce;
    std::optional<std::string_view> event;  // none: an answer goes out
  } cases[] = {
      {"height missing", 5, 7, "00", kUnanswerable},
      {"from one above to: the nonce alone", 9, 8, "0a0b", std::nullopt},
      {"from two above to", 10, 8, "00", kUnanswerable},
      {"odd nonce", 4, 5, "abc", "none"},
      {"nonce not hex", 4, 5, "zz", "none"},
  };
  // The event field has three meanings: no value expects an answer, the word "none" expects
  // neither an answer nor an event, and other text is the warning expected in place of an answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    store_heights(kZor, {4, 5, 7, 8});
    script_checks({{200, challenge_json(kZor, c.from, c.to, c.nonce)}});
    script_answers({{200, R"({"ok":true})"}});
    run_check_cycle(*node_);
    const auto answers = received("/v1/node/challenge/");
    const auto evs = events();
    if (!c.event) {
      // For 9 to 8 no hash is added, so the result is the SHA-256 of the two nonce bytes 0a 0b
      // alone.
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(answers[0].body)["result"],
                devnet::to_hex(devnet::sha256(*devnet::from_hex(c.nonce))));
    } else if (*c.event == "none") {
      EXPECT_TRUE(answers.empty());
      EXPECT_TRUE(evs.empty());
    } else {
      EXPECT_TRUE(answers.empty());
      ASSERT_EQ(evs.size(), 1u);
      EXPECT_EQ(evs[0].kind, "warn");
      EXPECT_EQ(evs[0].text, *c.event);
    }
  }
}

// How often the connection ran the statement with exactly this text; 0 when it never prepared it.
// SQLite lists every statement a connection holds in its `sqlite_stmt` table.
std::int64_t runs_of(NodeShared& node, std::string_view sql) {
  std::lock_guard lock(node.db_mutex);
  // The match is on the full SQL text, so callers must pass the very constant that the engine
  // prepares. A differently spaced copy would be reported as run 0 times.
  auto query = node.db.prepare("SELECT run FROM sqlite_stmt WHERE sql=?1", {sql});
  if (!query) {
    ADD_FAILURE() << query.error().text();
    // The ASSERT macros can't be used in a function that returns a value. The failure is recorded
    // instead, and -1 equals neither of the counts the tests expect.
    return -1;
  }
  auto row = query->step();
  if (!row) {
    ADD_FAILURE() << row.error().text();
    return -1;
  }
  return *row ? query->column_int64(0).value() : 0;
}

// The number of stored heights in the range is compared with its width first. For 5 to 8 that is 3
// against 4, although the copy has 4 blocks in all, so comparing with the size of the copy would
// not do. For 0 to 1'000'000'000 it saves walking a huge range.
TEST_F(CheckCycleTest, StoredRunIsCountedBeforeAnyHashIsRead) {
  const struct {
    std::string_view name;
    std::uint64_t from, to;
    bool answered;
  } cases[] = {
      {"far above the copy", 0, 1'000'000'000, false},
      {"no wider than the copy, one height missing", 5, 8, false},
      {"whole", 4, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The new node brings its own connection, so the statement's run count starts from nothing in
    // each case.
    fresh();
    store_heights(kZor, {4, 5, 7, 8});
    script_checks({{200, challenge_json(kZor, c.from, c.to, "00")}});
    script_answers({{200, R"({"ok":true})"}});
    run_check_cycle(*node_);
    const auto answers = received("/v1/node/challenge/");
    const auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    if (c.answered) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(runs_of(*node_, sql::kStoredHashes), 1);
    } else {
      EXPECT_TRUE(answers.empty());
      EXPECT_EQ(evs[0].text, kUnanswerable);
      EXPECT_EQ(runs_of(*node_, sql::kStoredHashes), 0);
    }
  }
}

// Only the JSON value true counts. The text "true", the number 1, an array and an empty 204 all
// lead to the same warning, and none of them is treated as a transport error.
TEST_F(CheckCycleTest, OnlyATrueOkCountsAsRecognised) {
  const struct {
    Scripted answer;
    std::string_view kind;
  } cases[] = {
      {{200, R"({"ok":true})"}, "ok"},
      {{200, R"({"ok":"true"})"}, "warn"},
      {{200, R"({"ok":1})"}, "warn"},
      {{200, R"({"ok":false})"}, "warn"},
      {{200, R"({})"}, "warn"},
      {{200, R"([true])"}, "warn"},
      {{204, ""}, "warn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    fresh();
    store_heights(kZor, {1});
    script_checks({{200, challenge_json(kZor, 1, 1, "01")}});
    script_answers({c.answer});
    run_check_cycle(*node_);
    const auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].kind, c.kind);
    if (c.kind == "warn") {
      EXPECT_EQ(evs[0].text, kNotAccepted);
    }
  }
}

TEST_F(CheckCycleTest, RefusedTokenOfAnAnswerEndsTheCycle) {
  store_heights(kZor, {1});
  node_->status.ledgers[1].last_report_at = 5;
  script_checks({{200, challenge_json(kZor, 1, 1, "01")}, {200, R"({"accepted":true})"}});
  script_answers({{401, R"({"code":"NODE_TOKEN_INVALID"})"}});
  EXPECT_EQ(run_check_cycle(*node_), 10u);
  // The second ledger's check would only carry the dead token and bring a second warning.
  EXPECT_EQ(received("/v1/node/check").size(), 1u);
  const auto status = status_snapshot(*node_);
  // Differs from a refused check, which puts its code into last_error: a token refused on a
  // challenge answer shows up only as the event below.
  EXPECT_FALSE(status.last_error.has_value());
  EXPECT_EQ(status.state, "not_connected");
  EXPECT_EQ(status.ledgers[1].last_report_at, 5u);
  EXPECT_FALSE(store_->load().has_value());
  ASSERT_EQ(status.events.size(), 1u);
  EXPECT_EQ(status.events[0].text, "Dieser Knoten ist nicht mehr verbunden – bitte neu verbinden");
}

// A 401 alone doesn't disconnect the node; the code in the body decides. With SIGNATURE_INVALID,
// as with a 502, the identity stays, no event is written and cold:zoc is still checked.
TEST_F(CheckCycleTest, OtherRefusalsOfAnAnswerLeaveTheCycleGoingOn) {
  for (const Scripted& refusal :
       {Scripted{502, "bad gateway"}, Scripted{401, R"({"code":"SIGNATURE_INVALID"})"}}) {
    SCOPED_TRACE(refusal.body);
    fresh();
    store_heights(kZor, {1});
    script_checks({{200, challenge_json(kZor, 1, 1, "01")}, {200, R"({"accepted":true})"}});
    script_answers({refusal});
    EXPECT_EQ(run_check_cycle(*node_), 60u);
    EXPECT_EQ(received("/v1/node/check").size(), 2u);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(store_->load().has_value());
    EXPECT_EQ(status_snapshot(*node_).state, "running");
  }
}

// A logout, perhaps followed by a new pairing, while a check or a challenge answer is on its way:
// the refusal of the old token that follows must not delete the new identity nor warn.
TEST_F(CheckCycleTest, RefusedTokenOfALeftIdentityNeitherDeletesNorWarns) {
  const Identity bea{.device_id = "dev-8",
                     .node_token = "tok-8",
                     .secret_key = std::string(64, '8'),
                     .username = "bea"};
  const Scripted refused{401, R"({"code":"NODE_TOKEN_INVALID"})"};
  const struct {
    const char* name;
    bool on_answer;  // else on the check
    bool paired_again;
  } cases[] = {
      {"check, logged out", false, false},
      {"check, paired again", false, true},
      {"challenge answer, logged out", true, false},
      {"challenge answer, paired again", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // What the store must hold after the cycle: nothing after a plain logout, or the new identity,
    // untouched, after a new pairing.
    const std::optional<Identity> next = c.paired_again ? std::optional(bea) : std::nullopt;
    if (c.on_answer) {
      store_heights(kZor, {1});
      script_checks({{200, challenge_json(kZor, 1, 1, "01")}});
      script_answers({refused});
      on_answer_ = [&] { log_out_meanwhile(next); };
    } else {
      script_checks({refused});
      on_check_ = [&] { log_out_meanwhile(next); };
    }
    // The cycle ends early even when a new identity is already in place: the second ledger isn't
    // checked, neither with the old token nor with the new one.
    EXPECT_EQ(run_check_cycle(*node_), 10u);
    // The hooks refer to the loop's local `next`, so they must be gone before this iteration ends.
    on_check_ = nullptr;
    on_answer_ = nullptr;

    EXPECT_EQ(received("/v1/node/check").size(), 1u);
    EXPECT_EQ(store_->load(), next);
    const auto status = status_snapshot(*node_);
    // A refusal that arrives late must not turn the new pairing's "syncing" into "not_connected"
    // or clear its user name.
    EXPECT_EQ(status.state, c.paired_again ? "syncing" : "not_connected");
    EXPECT_EQ(status.username, c.paired_again ? std::optional<std::string>("bea") : std::nullopt);
    EXPECT_TRUE(status.events.empty());
    EXPECT_FALSE(status.last_error.has_value());
  }
}

// Against the devnet: the honest service checks the signature of each check and answer and the
// digest of the answer.
class CheckCycleDevnetTest : public testing::DevnetNodeFixture {};

TEST_F(CheckCycleDevnetTest, CaughtUpNodeReportsAndAnswersCorrectly) {
  // With challenge_every at 1 each check brings a challenge, so one cycle covers both kinds of
  // signed request for both ledgers.
  auto& node = start(60, {}, devnet::NodeServiceSettings{.challenge_every = 1});
  for (auto ledger : {kZor, kZoc}) {
    // Repeats until sync_ledger returns true, five rounds at most. The result isn't tested here; a
    // copy that didn't catch up shows in the state check below.
    for (int i = 0; i < 5 && !sync_ledger(node, ledger); ++i) {
    }
  }
  ASSERT_EQ(status_snapshot(node).state, "running");
  EXPECT_EQ(run_check_cycle(node), 60u);

  const auto checks = net_->service().checks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].ledger, kZor);
  // Heights start at 0, so 60 blocks end at 59.
  EXPECT_EQ(checks[0].height, 59u);
  EXPECT_TRUE(checks[0].accepted);
  const auto challenges = net_->service().challenges();
  ASSERT_EQ(challenges.size(), 2u);
  for (const auto& c : challenges) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.answered_ok, 1u);
  }
  std::size_t ok_events = 0;
  for (const auto& e : status_snapshot(node).events) {
    // Filtering by the opening word keeps "ok" events from other work, such as syncing, out of the
    // count.
    if (e.kind == "ok" && e.text.starts_with("Stichprobe ")) ++ok_events;
  }
  EXPECT_EQ(ok_events, 2u);
  for (const auto& row : status_snapshot(node).ledgers) EXPECT_EQ(row.last_report_ok, true);
}

// The second expectation is the SHA-256 of no bytes at all: an empty nonce and an empty list are
// valid input.
TEST(ChallengeDigest, HexOfEitherCaseAndNothingElse) {
  const std::string upper = "ABCDEF0123";
  const std::vector<std::string> hashes = {"00", "ff"};
  EXPECT_EQ(challenge_digest(upper, hashes), challenge_digest("abcdef0123", hashes));
  EXPECT_EQ(challenge_digest("", {}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A single digit is half a byte. It yields no value, rather than being padded.
  EXPECT_FALSE(challenge_digest("0", {}).has_value());
  // One bad hash spoils the whole digest, even after a good one; it is not skipped.
  const std::vector<std::string> bad = {"00", "0g"};
  EXPECT_FALSE(challenge_digest("00", bad).has_value());
}

}  // namespace
}  // namespace orvanta
