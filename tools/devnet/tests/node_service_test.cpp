// The node service through Devnet::handle, with every request signed in the test by OpenSSL.
#include <gtest/gtest.h>

#include <regex>

#include "devnet/devnet.h"
#include "test_support.h"

namespace devnet {
namespace {

using devnet_test::NodeKey;
using devnet_test::parse;
using nlohmann::json;

// Gives each test its own devnet, reached through handle() without a network. The helpers layer
// up: me(), check() and answer() compose the text to sign, signed_body() signs it and builds the
// JSON, and post() wraps that in a request with the token. Time stamps are passed in by the test
// because the service accepts only increasing ones for a device.
class NodeServiceTest : public testing::Test {
 protected:
  static Options options() {
    Options o{.seed = 5, .ledger_length = 300};
    // Zero means that no check brings a challenge by itself. Tests that want challenges raise this
    // value and restart, or queue one.
    o.service.challenge_every = 0;
    return o;
  }

  // Without a token the header is left out entirely, which is a different request from one with an
  // unknown token.
  Answer post(const std::string& path, const std::string& body, std::optional<std::string> token) {
    Request r{.method = "POST", .path = "/v1/node/" + path, .body = body};
    if (token) r.headers["x-node-token"] = *token;
    return net().handle(r);
  }

  Answer poll(const std::string& id, const std::string& poll_token) {
    return net().handle(Request{.method = "GET",
                                .path = "/v1/node/pairing/" + id,
                                .headers = {{"x-node-poll", poll_token}}});
  }

  Answer start_pairing(const NodeKey& key, std::uint64_t ts) {
    // The signed text is built from the values and not from the JSON, so the order of the keys in
    // the body does not matter. No device id appears in it, because the device only comes into
    // being when the pairing connects.
    const json body{
        {"name", "Buero-PC"},
        {"os", "windows"},
        {"publicKey", key.public_hex()},
        {"sig", key.sign("orvanta1|pair|" + key.public_hex() + "|" + std::to_string(ts))},
        {"ts", ts},
        {"version", "0.1.1"}};
    return post("pairing", body.dump(), std::nullopt);
  }

  // A body {sig, ts, extra...} signed over `text` + "|" + ts.
  static std::string signed_body(const NodeKey& key, const std::string& text, std::uint64_t ts,
                                 json extra = json::object()) {
    // extra is a copy, so the caller's object stays as it was. ts goes into the body as a number
    // but into the signed text as decimal digits, and both must name the same value.
    extra["ts"] = ts;
    extra["sig"] = key.sign(text + "|" + std::to_string(ts));
    return extra.dump();
  }

  Answer me(const NodeKey& key, const Device& d, std::uint64_t ts) {
    return post("me", signed_body(key, "orvanta1|me|" + d.device_id, ts), d.node_token);
  }

  // The signature covers device, ledger, height and head, in that order. The service rebuilds this
  // text from the body, so a body that disagrees with what was signed fails as SIGNATURE_INVALID.
  Answer check(const NodeKey& key, const Device& d, const std::string& ledger, std::uint64_t height,
               const std::string& head, std::uint64_t ts) {
    return post("check",
                signed_body(key,
                            "orvanta1|check|" + d.device_id + "|" + ledger + "|" +
                                std::to_string(height) + "|" + head,
                            ts, json{{"headHash", head}, {"height", height}, {"ledger", ledger}}),
                d.node_token);
  }

  // The challenge id travels in the path and not in the body, yet it is part of the signed text.
  Answer answer(const NodeKey& key, const Device& d, const std::string& id,
                const std::string& result, std::uint64_t ts) {
    return post("challenge/" + id,
                signed_body(key, "orvanta1|answer|" + d.device_id + "|" + id + "|" + result, ts,
                            json{{"result", result}}),
                d.node_token);
  }

  // Registers a device directly, skipping the pairing, so its time stamps can start at 1. Passing
  // nullopt as the username makes a device whose answers carry none.
  Device device(const NodeKey& key, std::optional<std::string> username = "anna") {
    PublicKey pub{};
    // Both sides must have the same length, since std::copy does not check the room in pub.
    std::copy(key.public_key().begin(), key.public_key().end(), pub.begin());
    return net().service().add_device(pub, std::move(username));
  }

  // SHA-256 over the nonce bytes and the chain's hashes of [from, to], computed here.
  std::string challenge_digest(const json& c) {
    std::string bytes = devnet_test::unhex(c["nonce"].get<std::string>());
    // Both ends are included. When from is to + 1 the loop does not run and the digest covers the
    // nonce alone, which the queued challenge tests rely on.
    for (std::uint64_t h = c["from"]; h <= c["to"].get<std::uint64_t>(); ++h) {
      bytes += devnet_test::unhex(*net().block_hash(c["ledger"].get<std::string>(), h));
    }
    return devnet_test::sha256_hex(bytes);
  }

  // Gives "" for an object without a code. The body must be a JSON object, because value() throws
  // on anything else, including a body that could not be parsed.
  static std::string code_of(const Answer& a) { return parse(a.body).value("code", ""); }

  Devnet& net() { return *net_; }
  // Replaces the whole devnet, so devices, tokens, faults and logs of the old one are gone. Call
  // it before creating any device.
  void restart(const Options& o) { net_ = std::make_unique<Devnet>(o); }

  std::unique_ptr<Devnet> net_ = std::make_unique<Devnet>(options());
  NodeKey key_{0x21};
};

TEST_F(NodeServiceTest, PairingStartsAndConnectsAtTheConfiguredPoll) {
  Options o = options();
  // The second poll with the right token connects. The two polls with a wrong token below do not
  // count: after them the first right poll is still pending.
  o.service.confirm_after_polls = 2;
  o.service.poll_seconds = 5;
  restart(o);

  const Answer started = start_pairing(key_, 1000);
  ASSERT_EQ(started.status, 200) << started.body;
  const json p = parse(started.body);
  EXPECT_EQ(p["pollSeconds"], 5);
  EXPECT_TRUE(
      std::regex_match(p["userCode"].get<std::string>(), std::regex("[A-Z2-9]{4}-[A-Z2-9]{4}")));
  // This devnet is used without start(), and the address it gives carries no port.
  EXPECT_EQ(p["verifyUrl"], "http://127.0.0.1/verbinden?code=" + p["userCode"].get<std::string>());
  EXPECT_TRUE(std::regex_match(p["expiresAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  const std::string id = p["pairingId"];
  const std::string poll_token = p["pollToken"];

  EXPECT_EQ(poll(id, "wrong").status, 401);
  EXPECT_EQ(code_of(poll(id, "wrong")), "POLL_TOKEN_INVALID");
  EXPECT_EQ(poll("pair-unknown", poll_token).status, 404);

  // The whole object is compared, so a pending answer must not carry a device id or node token
  // yet.
  EXPECT_EQ(parse(poll(id, poll_token).body), json({{"state", "pending"}}));
  const json connected = parse(poll(id, poll_token).body);
  EXPECT_EQ(connected["state"], "connected");
  EXPECT_EQ(connected["username"], "demo");
  // Equality of the whole answer means that polling again creates neither a second device nor a
  // new token.
  EXPECT_EQ(parse(poll(id, poll_token).body), connected) << "stays connected";

  // The device is the pairing's key; its time stamps continue from the pairing start's.
  const Device d{.device_id = connected["deviceId"], .node_token = connected["nodeToken"]};
  // The pairing start used up 1000, so the new device must go beyond it: 1000 is refused and 1001
  // is accepted.
  EXPECT_EQ(me(key_, d, 1000).status, 409);
  EXPECT_EQ(me(key_, d, 1001).status, 200);
  EXPECT_EQ(me(NodeKey(0x22), d, 1002).status, 401);
}

TEST_F(NodeServiceTest, PairingStartIsVerifiedLikeEverySignedRequest) {
  const NodeKey other(0x33);
  // The body names one key while the signature comes from another, so the request must fail
  // although it is well formed.
  json forged{{"name", "PC"},
              {"os", "windows"},
              {"publicKey", key_.public_hex()},
              {"sig", other.sign("orvanta1|pair|" + key_.public_hex() + "|5")},
              {"ts", 5},
              {"version", "0.1.1"}};
  Answer a = post("pairing", forged.dump(), std::nullopt);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(code_of(a), "SIGNATURE_INVALID");

  json missing = forged;
  missing.erase("publicKey");
  EXPECT_EQ(code_of(post("pairing", missing.dump(), std::nullopt)), "INVALID_BODY");

  // The forged request also used 5, but it was refused before the time stamp was stored, so the
  // real key may still use it. A second start with 5 is then refused, even though it would open a
  // new pairing: the order is kept per key.
  EXPECT_EQ(start_pairing(key_, 5).status, 200);
  EXPECT_EQ(code_of(start_pairing(key_, 5)), "TS_NOT_INCREASING");
  EXPECT_EQ(start_pairing(key_, 6).status, 200);
}

TEST_F(NodeServiceTest, PairingsEndAsTheTestSays) {
  Options o = options();
  // Zero switches off confirmation by polling, so a pairing stays pending until the test acts on
  // it.
  o.service.confirm_after_polls = 0;
  restart(o);
  struct Case {
    const char* state;
    std::function<bool(NodeService&, const std::string&)> act;
  };
  const std::vector<Case> cases = {
      {"connected", [](NodeService& s, const std::string& id) { return s.confirm_pairing(id); }},
      {"expired", [](NodeService& s, const std::string& id) { return s.expire_pairing(id); }},
      {"claimed", [](NodeService& s, const std::string& id) { return s.claim_pairing(id); }},
  };
  // All cases pair with the same key, so ts has to keep rising from one case to the next.
  std::uint64_t ts = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const json p = parse(start_pairing(key_, ++ts).body);
    // Three polls show that polling alone does not move the state.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(parse(poll(p["pairingId"], p["pollToken"]).body)["state"], "pending");
    }
    EXPECT_TRUE(c.act(net().service(), p["pairingId"]));
    EXPECT_EQ(parse(poll(p["pairingId"], p["pollToken"]).body)["state"], c.state);
  }
  EXPECT_FALSE(net().service().confirm_pairing("pair-unknown"));

  // This pairing is added directly, without a signed request. With the three from the loop it
  // makes four; the unknown id above did not create one.
  const Pairing added = net().service().add_pairing(key_.public_hex());
  EXPECT_EQ(parse(poll(added.pairing_id, added.poll_token).body)["state"], "pending");
  EXPECT_EQ(net().service().pairings().size(), 4u);
}

TEST_F(NodeServiceTest, SignedRequestsAreAcceptedOnlyWhenEverythingHolds) {
  const Device d = device(key_);
  const NodeKey other(0x44);
  const std::string head = *net().block_hash(kLedgerZor, 100);
  struct Case {
    const char* name;
    std::function<Answer()> send;
    int status;
    const char* code;
  };
  // The cases share one device and depend on their order. Accepted time stamps are 100, then 150,
  // then 307. Each refused request uses a ts of its own above 150, so it fails for the reason
  // under test and not for its time stamp.
  const std::vector<Case> cases = {
      {"good", [&] { return me(key_, d, 100); }, 200, ""},
      {"same ts again", [&] { return me(key_, d, 100); }, 409, "TS_NOT_INCREASING"},
      {"lower ts", [&] { return me(key_, d, 99); }, 409, "TS_NOT_INCREASING"},
      {"wrong key", [&] { return me(other, d, 200); }, 401, "SIGNATURE_INVALID"},
      // The forged request above did not move the time stamp.
      {"next good", [&] { return me(key_, d, 150); }, 200, ""},
      {"unknown token",
       [&] { return post("me", signed_body(key_, "orvanta1|me|" + d.device_id, 300), "nt-x"); },
       401, "NODE_TOKEN_INVALID"},
      {"no token",
       [&] {
         // The signature is valid, so the missing token alone must cause the refusal.
         return post("me", signed_body(key_, "orvanta1|me|" + d.device_id, 301), std::nullopt);
       },
       401, "NODE_TOKEN_INVALID"},
      {"other device id in text",
       [&] { return post("me", signed_body(key_, "orvanta1|me|device-x", 302), d.node_token); },
       401, "SIGNATURE_INVALID"},
      {"body not json", [&] { return post("me", "ts=5", d.node_token); }, 400, "INVALID_BODY"},
      {"ts as text",
       [&] {
         // The signature is well-formed hex, which leaves the text-typed ts as the fault in the
         // body's form.
         return post("me", json{{"sig", key_.sign("x")}, {"ts", "303"}}.dump(), d.node_token);
       },
       400, "INVALID_BODY"},
      {"sig not hex",
       [&] {
         return post("me", json{{"sig", "zz"}, {"ts", 304}}.dump(), d.node_token);
       },
       400, "INVALID_BODY"},
      {"check signed over another height",
       [&] {
         // The text names height 101 while the body says 100. Both are well formed, so only the
         // signature check can notice.
         return post(
             "check",
             signed_body(key_, "orvanta1|check|" + d.device_id + "|cold:zor|101|" + head, 305,
                         json{{"headHash", head}, {"height", 100}, {"ledger", "cold:zor"}}),
             d.node_token);
       },
       401, "SIGNATURE_INVALID"},
      {"check height as text",
       [&] {
         // The signed text would be right for the number 100. The body is refused for the JSON
         // type, before the signature could matter.
         return post(
             "check",
             signed_body(key_, "orvanta1|check|" + d.device_id + "|cold:zor|100|" + head, 306,
                         json{{"headHash", head}, {"height", "100"}, {"ledger", "cold:zor"}}),
             d.node_token);
       },
       400, "INVALID_BODY"},
      {"upper-case sig",
       [&] {
         json body = parse(signed_body(key_, "orvanta1|me|" + d.device_id, 307));
         std::string sig = body["sig"];
         // Signatures may come in either hex case. Head hashes are stricter: the check test below
         // refuses one in upper case.
         std::transform(sig.begin(), sig.end(), sig.begin(), ::toupper);
         body["sig"] = sig;
         return post("me", body.dump(), d.node_token);
       },
       200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = c.send();
    EXPECT_EQ(a.status, c.status) << a.body;
    // An empty code marks an accepted request, for which only the status is compared.
    if (*c.code != '\0') {
      EXPECT_EQ(code_of(a), c.code);
    }
  }
}

TEST_F(NodeServiceTest, LogoutAndTokenValidityDecideWhetherATokenIsKnown) {
  const Device d = device(key_);
  ASSERT_EQ(me(key_, d, 1).status, 200);
  EXPECT_TRUE(net().service().set_token_valid(d.node_token, false));
  // The refusal concerns the token, not the signature. Restoring the token lets the same device go
  // on without a new pairing.
  EXPECT_EQ(code_of(me(key_, d, 2)), "NODE_TOKEN_INVALID");
  EXPECT_TRUE(net().service().set_token_valid(d.node_token, true));
  EXPECT_EQ(me(key_, d, 3).status, 200);
  EXPECT_FALSE(net().service().set_token_valid("nt-unknown", true));

  const Answer out =
      post("logout", signed_body(key_, "orvanta1|logout|" + d.device_id, 4), d.node_token);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(code_of(me(key_, d, 5)), "NODE_TOKEN_INVALID");
  // Logging out keeps the device's record and only marks its token invalid.
  EXPECT_FALSE(net().service().devices().front().token_valid);
}

TEST_F(NodeServiceTest, MeCarriesTheFiguresThePageReads) {
  const Device d = device(key_);
  const json answer = parse(me(key_, d, 1).body);
  for (const char* key : {"todayMinutes", "boostHoursToday", "username"}) {
    EXPECT_TRUE(answer.contains(key)) << key;
  }
  EXPECT_EQ(answer["challengesToday"], json({{"ok", 0}, {"total", 0}}));
  // The parser types a whole number as unsigned only when it is not negative, so this also rules
  // out negative numbers, fractions and text.
  EXPECT_TRUE(answer["network"]["active"].is_number_unsigned());
  for (const char* key : {"boostPercent", "cpCapPerDay", "minHoursPerDay"}) {
    EXPECT_TRUE(answer["reward"][key].is_number_unsigned()) << key;
  }
  EXPECT_TRUE(answer["reward"]["payout"].is_boolean());
  EXPECT_EQ(answer["username"], "anna");

  net().service().set_me_figures(MeFigures{.today_minutes = 7, .payout = true});
  const json changed = parse(me(key_, d, 2).body);
  EXPECT_EQ(changed["todayMinutes"], 7);
  EXPECT_EQ(changed["reward"]["payout"], true);

  const Device nameless = device(NodeKey(0x55), std::nullopt);
  // A missing name is left out of the answer rather than sent as null. The device has its own key,
  // so it can start at ts 1 again.
  EXPECT_FALSE(parse(me(NodeKey(0x55), nameless, 1).body).contains("username"));
}

TEST_F(NodeServiceTest, CheckAcceptsItsOwnHeadOnlyAndIsRecorded) {
  const Device d = device(key_);
  const std::string head = *net().block_hash(kLedgerZoc, 250);
  const json ok = parse(check(key_, d, kLedgerZoc, 250, head, 1).body);
  EXPECT_EQ(ok["accepted"], true);
  EXPECT_FALSE(ok.contains("reason"));
  // A ledger of 300 blocks has its head at height 299.
  EXPECT_EQ(ok["serverTip"], 299);
  EXPECT_EQ(ok["nextInSeconds"], 60);
  EXPECT_FALSE(ok.contains("challenge"));

  struct Case {
    const char* name;
    std::uint64_t height;
    std::string head;
  };
  std::string upper = head;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Each case differs from the good check in one respect: the right hash for the wrong height, the
  // right hash in upper case, and the first height past the head. All are answered as refused
  // checks, with accepted false, and not as request errors.
  const std::vector<Case> refused = {
      {"other height", 251, head},
      {"upper case", 250, upper},
      {"beyond the head", 300, head},
  };
  std::uint64_t ts = 1;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const json a = parse(check(key_, d, kLedgerZoc, c.height, c.head, ++ts).body);
    EXPECT_EQ(a["accepted"], false);
    EXPECT_EQ(a["reason"], "hash_mismatch");
  }
  // An unknown ledger is a request error instead, and it leaves no record: the log below holds the
  // good check and the three refused ones.
  EXPECT_EQ(code_of(check(key_, d, "cold:xyz", 1, head, ++ts)), "LEDGER_UNKNOWN");

  const auto checks = net().service().checks();
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].device_id, d.device_id);
  EXPECT_EQ(checks[0].height, 250u);
  EXPECT_TRUE(checks[0].accepted);
  EXPECT_FALSE(checks[1].accepted);
}

TEST_F(NodeServiceTest, EveryNthCheckCarriesAChallengeThatTheRightDigestAnswers) {
  Options o = options();
  o.service.challenge_every = 2;
  o.service.challenge_span = 4;
  restart(o);
  const Device d = device(key_);
  const std::string head = *net().block_hash(kLedgerZor, 120);

  // With challenge_every at 2 the first check brings nothing and the second brings a challenge.
  EXPECT_FALSE(parse(check(key_, d, kLedgerZor, 120, head, 1).body).contains("challenge"));
  const json c = parse(check(key_, d, kLedgerZor, 120, head, 2).body)["challenge"];
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(c["ledger"], kLedgerZor);
  EXPECT_LE(c["to"].get<std::uint64_t>(), 120u);
  // A span of 4 heights puts the ends 3 apart. If the range ends below height 3 it can only reach
  // back to 0, so the distance is then to itself.
  EXPECT_EQ(c["to"].get<std::uint64_t>() - c["from"].get<std::uint64_t>(),
            std::min<std::uint64_t>(3, c["to"]));
  EXPECT_EQ(c["nonce"].get<std::string>().size(), 64u);

  const std::string id = c["id"];
  // A wrong answer does not close the challenge: the right digest is still accepted afterwards.
  EXPECT_EQ(parse(answer(key_, d, id, std::string(64, '0'), 3).body), json({{"ok", false}}));
  EXPECT_EQ(parse(answer(key_, d, id, challenge_digest(c), 4).body), json({{"ok", true}}));
  EXPECT_EQ(answer(key_, d, "ch-unknown", challenge_digest(c), 5).status, 404);
  const NodeKey other_key(0x66);
  const Device other = device(other_key);
  // A challenge belongs to the device that received it. Another device gets the same code as for
  // an id that does not exist, even with the right digest.
  EXPECT_EQ(code_of(answer(other_key, other, id, challenge_digest(c), 6)), "CHALLENGE_UNKNOWN");

  const auto challenges = net().service().challenges();
  ASSERT_EQ(challenges.size(), 1u);
  // Only the owner's two answers are kept, the wrong one and the right one. The day's figures
  // count challenges and not answers, hence one of one.
  EXPECT_EQ(challenges[0].answers.size(), 2u);
  EXPECT_EQ(challenges[0].expected, challenge_digest(c));
  EXPECT_EQ(parse(me(key_, d, 7).body)["challengesToday"], json({{"ok", 1}, {"total", 1}}));
  EXPECT_EQ(net().service().checks()[1].challenge_id, id);
}

TEST_F(NodeServiceTest, QueuedChallengesGoOutAsGiven) {
  const Device d = device(key_);
  const std::string head = *net().block_hash(kLedgerZor, 10);
  struct Case {
    ChallengeSpec spec;
    bool answerable;
  };
  // A queued challenge is sent word for word, upper-case nonce included, and may concern another
  // ledger than the check. From 8 to 7 is an empty range with a digest over the nonce alone; from
  // 9 to 7 is no range, and 310 lies past the head at 299.
  const std::vector<Case> cases = {
      {{.ledger = kLedgerZoc, .from = 5, .to = 7, .nonce = "00FF"}, true},
      {{.ledger = kLedgerZor, .from = 8, .to = 7, .nonce = "abcd"}, true},  // nonce alone
      {{.ledger = kLedgerZor, .from = 9, .to = 7, .nonce = "abcd"}, false},
      {{.ledger = kLedgerZor, .from = 290, .to = 310, .nonce = "abcd"}, false},
  };
  std::uint64_t ts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.from);
    // The fixture has periodic challenges switched off, so the one in the next check must be the
    // one queued here.
    net().service().queue_challenge(c.spec);
    const json sent = parse(check(key_, d, kLedgerZor, 10, head, ++ts).body)["challenge"];
    EXPECT_EQ(sent["ledger"], c.spec.ledger);
    EXPECT_EQ(sent["from"], c.spec.from);
    EXPECT_EQ(sent["to"], c.spec.to);
    EXPECT_EQ(sent["nonce"], c.spec.nonce);
    if (c.answerable) {
      EXPECT_EQ(parse(answer(key_, d, sent["id"], challenge_digest(sent), ++ts).body)["ok"], true);
    } else {
      // Without a valid range there is no digest to compare with, so the expected one stays empty.
      EXPECT_TRUE(net().service().challenges().back().expected.empty());
    }
  }
  // Checks the test's own helper on the empty range: only the two nonce bytes are hashed.
  EXPECT_EQ(
      challenge_digest(json{{"nonce", "abcd"}, {"from", 8}, {"to", 7}, {"ledger", kLedgerZor}}),
      devnet_test::sha256_hex(devnet_test::unhex("abcd")));
}

TEST_F(NodeServiceTest, AlarmsAreRecordedAsReceived) {
  const Device d = device(key_);
  const json blocks = json::array({json{{"hash", "aa"}}, json{{"hash", "bb"}}});
  // The signed text covers ledger, height and kind. The details and the blocks are sent beside it
  // and are not part of what is signed.
  const std::string body =
      signed_body(key_, "orvanta1|alarm|" + d.device_id + "|cold:zor|1200|history_rewritten", 9,
                  json{{"blocks", blocks},
                       {"details", "Ein schon geprüfter Block wurde verändert"},
                       {"height", 1200},
                       {"kind", "history_rewritten"},
                       {"ledger", "cold:zor"}});
  ASSERT_EQ(post("alarm", body, d.node_token).status, 200);
  const std::string plain =
      signed_body(key_, "orvanta1|alarm|" + d.device_id + "|cold:zoc|7|merkle_mismatch", 10,
                  json{{"details", "Inhalt passt nicht zur Wurzel im Block"},
                       {"height", 7},
                       {"kind", "merkle_mismatch"},
                       {"ledger", "cold:zoc"}});
  ASSERT_EQ(post("alarm", plain, d.node_token).status, 200);
  // Signed for height 8 but sent with height 7. It is refused, and the count below shows that it
  // is not recorded either.
  const std::string forged = signed_body(
      key_, "orvanta1|alarm|" + d.device_id + "|cold:zoc|8|merkle_mismatch", 11,
      json{{"details", "x"}, {"height", 7}, {"kind", "merkle_mismatch"}, {"ledger", "cold:zoc"}});
  EXPECT_EQ(post("alarm", forged, d.node_token).status, 401);

  const auto alarms = net().service().alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].ledger, "cold:zor");
  EXPECT_EQ(alarms[0].height, 1200u);
  EXPECT_EQ(alarms[0].kind, "history_rewritten");
  EXPECT_EQ(alarms[0].details, "Ein schon geprüfter Block wurde verändert");
  // The blocks are kept as JSON text. They compare equal because nlohmann's json writes object
  // keys in sorted order.
  EXPECT_EQ(alarms[0].blocks, blocks.dump());
  EXPECT_EQ(alarms[0].body, body);
  EXPECT_EQ(alarms[0].ts, 9u);
  // The second alarm sent no blocks, and the record keeps that as absent rather than as an empty
  // list.
  EXPECT_FALSE(alarms[1].blocks);
}

TEST_F(NodeServiceTest, AnswerFaultsChangeTheAnswerAndTheRequestLogShowsIt) {
  const Device d = device(key_);
  // Three cases reuse this one signed request. The fault decides the answer in each of them, so
  // the repeated ts does not show up as a 409.
  const Request me_request{.method = "POST",
                           .path = "/v1/node/me",
                           .headers = {{"x-node-token", d.node_token}},
                           .body = signed_body(key_, "orvanta1|me|" + d.device_id, 1)};
  const Request stats_zor{.method = "GET", .path = "/ledger", .params = {{"ledger", "cold:zor"}}};
  const Request stats_zoc{.method = "GET", .path = "/ledger", .params = {{"ledger", "cold:zoc"}}};
  const Request chunk{.method = "GET", .path = "/web/v1/node/headers/cold-zor/0.csv"};
  const Request chunk_1{.method = "GET", .path = "/web/v1/node/headers/cold-zor/1.csv"};
  const auto page = [](const char* from) {
    return Request{.method = "GET",
                   .path = "/ledger/blocks",
                   .params = {{"ledger", "cold:zor"}, {"from", from}, {"limit", "100"}}};
  };
  const Request page_from_0 = page("0");
  const Request page_from_100 = page("100");
  // An empty body gets INVALID_BODY from the pairing start itself, which tells its own answer
  // apart from one made by a fault.
  const Request pairing{.method = "POST", .path = "/v1/node/pairing", .body = "{}"};

  struct Case {
    const char* name;
    Fault fault;
    // Only a reference is held, so the requests above must live as long as the case table.
    const Request& request;
    std::function<void(const Answer&)> check;
  };
  const auto fault = [](FaultKind kind, Endpoint e) { return Fault::answer(kind, e); };
  Fault http_coded = fault(FaultKind::kHttpStatus, Endpoint::kMe);
  // With a code the fault answers in JSON; without one, as in the first case, it is plain text
  // with status 503.
  http_coded.status = 403;
  http_coded.code = "FORBIDDEN";
  Fault expired = fault(FaultKind::kRejectToken, Endpoint::kAny);
  expired.code = "NODE_TOKEN_EXPIRED";
  Fault zoc_only = fault(FaultKind::kHttpStatus, Endpoint::kStats);
  zoc_only.ledger = kLedgerZoc;
  Fault slow = fault(FaultKind::kSlowAnswer, Endpoint::kStats);
  slow.delay = std::chrono::milliseconds(1234);
  Fault big = fault(FaultKind::kOversizeBody, Endpoint::kStats);
  Fault exact = big;
  // One byte less than the default oversize body of 4194305.
  exact.size = 4194304;
  Fault chunk_zor = fault(FaultKind::kHttpStatus, Endpoint::kChunk);
  chunk_zor.ledger = kLedgerZor;
  Fault page_at_100 = fault(FaultKind::kHttpStatus, Endpoint::kPage);
  // For a page this filter is compared with the height asked for. For a chunk it is the chunk's
  // first height, so 1000 below matches chunk 1 and not chunk 0.
  page_at_100.from = 100;
  Fault chunk_at_1000 = fault(FaultKind::kHttpStatus, Endpoint::kChunk);
  chunk_at_1000.from = 1000;

  const std::vector<Case> cases = {
      {"plain 503", fault(FaultKind::kHttpStatus, Endpoint::kAny), stats_zor,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 503);
         EXPECT_EQ(a.content_type, "text/plain");
       }},
      {"status with code", http_coded, me_request,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 403);
         EXPECT_EQ(code_of(a), "FORBIDDEN");
       }},
      {"reject token", fault(FaultKind::kRejectToken, Endpoint::kAny), me_request,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 401);
         EXPECT_EQ(code_of(a), "NODE_TOKEN_INVALID");
       }},
      {"reject token with code", expired, me_request,
       [](const Answer& a) { EXPECT_EQ(code_of(a), "NODE_TOKEN_EXPIRED"); }},
      {"reject token leaves the pairing start alone", expired, pairing,
       [](const Answer& a) { EXPECT_EQ(code_of(a), "INVALID_BODY"); }},
      {"ledger filter hits", zoc_only, stats_zoc,
       [](const Answer& a) { EXPECT_EQ(a.status, 503); }},
      {"ledger filter misses", zoc_only, stats_zor,
       [](const Answer& a) { EXPECT_EQ(a.status, 200); }},
      {"endpoint filter misses", fault(FaultKind::kHttpStatus, Endpoint::kPage), stats_zor,
       [](const Answer& a) { EXPECT_EQ(a.status, 200); }},
      {"chunk by ledger", chunk_zor, chunk, [](const Answer& a) { EXPECT_EQ(a.status, 503); }},
      {"page by first height hits", page_at_100, page_from_100,
       [](const Answer& a) { EXPECT_EQ(a.status, 503); }},
      {"page by first height misses", page_at_100, page_from_0,
       [](const Answer& a) { EXPECT_EQ(a.status, 200); }},
      {"chunk by first height hits", chunk_at_1000, chunk_1,
       [](const Answer& a) { EXPECT_EQ(a.status, 503); }},
      // This ledger is too short for a complete chunk: the register's own answer is 404.
      {"chunk by first height misses", chunk_at_1000, chunk,
       [](const Answer& a) { EXPECT_EQ(a.status, 404); }},
      {"non-json", fault(FaultKind::kNonJsonBody, Endpoint::kStats), stats_zor,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_TRUE(parse(a.body).is_discarded());
       }},
      {"slow", slow, stats_zor,
       [](const Answer& a) {
         // The delay is handed back as a field of the answer, beside the ordinary status.
         EXPECT_EQ(a.delay, std::chrono::milliseconds(1234));
         EXPECT_EQ(a.status, 200);
       }},
      {"oversize", big, stats_zor,
       [](const Answer& a) {
         EXPECT_EQ(a.body.size(), 4194305u);
         // The oversized body still parses, so a client cannot recognise it by broken JSON, only
         // by its size.
         EXPECT_FALSE(parse(a.body).is_discarded()) << "still one JSON document";
       }},
      {"exactly the limit", exact, stats_zor,
       [](const Answer& a) { EXPECT_EQ(a.body.size(), 4194304u); }},
      {"truncate", fault(FaultKind::kTruncatedBody, Endpoint::kStats), stats_zor,
       [](const Answer& a) {
         // The answer is only marked for cutting here and keeps its normal status.
         EXPECT_TRUE(a.truncate);
         EXPECT_EQ(a.status, 200);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first leaves just one fault active, so no case is affected by the one before.
    net().clear_faults();
    net().add_fault(c.fault);
    c.check(net().handle(c.request));
  }
  net().clear_faults();
  EXPECT_EQ(net().handle(stats_zor).delay.count(), 0);

  const auto log = net().requests();
  // One entry for each case, plus the request made after the last clearing.
  ASSERT_EQ(log.size(), cases.size() + 1);
  // The indexes below follow the order of the case table, so inserting a case moves them. The
  // logged status is the one the fault produced.
  EXPECT_EQ(log[0].endpoint, Endpoint::kStats);
  EXPECT_EQ(log[0].status, 503);
  EXPECT_EQ(log[1].path, "/v1/node/me");
  // What a page or chunk read asked for: the page's first height, the chunk's number.
  EXPECT_EQ(log[9].endpoint, Endpoint::kPage);
  EXPECT_EQ(log[9].argument, "100");
  EXPECT_EQ(log[11].endpoint, Endpoint::kChunk);
  EXPECT_EQ(log[11].argument, "1");
}

TEST_F(NodeServiceTest, RoutesAndMalformedRequests) {
  struct Case {
    Request request;
    int status;
  };
  // A number that cannot be read in from, limit or a block height gives 400, as does a missing
  // from. A missing ledger, an incomplete or misnamed chunk, an unknown path and a known path with
  // the wrong method all give 404.
  const std::vector<Case> cases = {
      {{.method = "GET",
        .path = "/ledger/blocks",
        .params = {{"ledger", "cold:zor"}, {"from", "5"}}},
       200},
      {{.method = "GET",
        .path = "/ledger/blocks",
        .params = {{"ledger", "cold:zor"}, {"from", "-1"}}},
       400},
      {{.method = "GET", .path = "/ledger/blocks", .params = {{"ledger", "cold:zor"}}}, 400},
      {{.method = "GET",
        .path = "/ledger/blocks",
        .params = {{"ledger", "cold:zor"}, {"from", "0"}, {"limit", "x"}}},
       400},
      {{.method = "GET", .path = "/ledger/block/12", .params = {{"ledger", "cold:zoc"}}}, 200},
      {{.method = "GET", .path = "/ledger/block/1a", .params = {{"ledger", "cold:zoc"}}}, 400},
      {{.method = "GET", .path = "/ledger/block/12"}, 404},
      {{.method = "GET", .path = "/web/v1/node/headers/cold-zoc/0.csv"}, 404},  // 300 blocks
      {{.method = "GET", .path = "/web/v1/node/headers/cold-zoc/x.csv"}, 404},
      {{.method = "GET", .path = "/v1/node/me"}, 404},
      {{.method = "POST", .path = "/ledger"}, 404},
      {{.method = "GET", .path = "/elsewhere"}, 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net().handle(c.request).status, c.status)
        << c.request.method << " " << c.request.path;
  }
  // Uses the first case, which starts at height 5 and names no limit. The ledger's 300 blocks
  // leave more than 100 from there, so the count comes from the default and not from the head.
  const json page = parse(net().handle(cases[0].request).body);
  EXPECT_EQ(page["blocks"].size(), 100u) << "limit defaults to 100";
}

}  // namespace
}  // namespace devnet
