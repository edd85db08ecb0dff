#include "orvanta/pairing.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/loopback_server.h"
#include "orvanta/api_client.h"
#include "orvanta/web_site.h"
#include "pairing_fixture.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;
using namespace std::chrono_literals;

class PairingTest : public testing::PairingFixture {
 public:
  // For the arrangements of the case tables.
  using PairingFixture::net_;
  using PairingFixture::store_;

 protected:
  PairingInfo begin_ok(std::string_view name = "Mein PC") {
    auto info = begin_pairing(node, name, env());
    EXPECT_TRUE(info.has_value()) << info.error();
    return info.value_or(PairingInfo{});
  }

  devnet::Pairing pairing(std::size_t index) const { return net_->service().pairings().at(index); }
};

// The user confirms after the node's n-th poll.
class ConnectAfterPollsTest : public PairingTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConnectAfterPollsTest, StoresIdentityAndShowsConnection) {
  const int polls = GetParam();
  start({.confirm_after_polls = static_cast<std::uint32_t>(polls), .username = "mia"});
  const PairingInfo info = begin_ok("B\xc3\xbcro-PC #2 (alt)");

  // Waiting: the code is on show, the slot holds the pairing, nothing has been polled yet.
  const devnet::Pairing started = pairing(0);
  EXPECT_EQ(info, (PairingInfo{.user_code = started.user_code,
                               .verify_url = "http://127.0.0.1/verbinden?code=" + started.user_code,
                               .expires_at = info.expires_at}));
  EXPECT_FALSE(info.expires_at.empty());
  EXPECT_EQ(started.name,
            "B\xc3\xbc"
            "ro-PC 2 (alt)");
  auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "pairing");
  EXPECT_EQ(snap.pairing, info);
  EXPECT_EQ(pending_id(), started.pairing_id);
  ASSERT_TRUE(tasks_.await_wait(0, 1));
  EXPECT_EQ(polls_of(started.pairing_id), 0u);

  tasks_.open();
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(polls_of(started.pairing_id), static_cast<std::size_t>(polls));
  EXPECT_EQ(tasks_.waits_of(0), std::vector<std::chrono::seconds>(polls, 2s));

  const devnet::Pairing connected = pairing(0);
  ASSERT_EQ(connected.state, "connected");
  const auto identity = store_->load();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->device_id, connected.device_id);
  EXPECT_EQ(identity->node_token, connected.node_token);
  EXPECT_EQ(identity->username, "mia");
  // The stored seed belongs to the public key the pairing start announced.
  const auto keys = derive_signing_keys(identity->secret_key);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->public_key_hex(), started.public_key);
  EXPECT_EQ(identity->secret_key.find_first_not_of("0123456789abcdef"), std::string::npos);

  snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "syncing");
  EXPECT_EQ(snap.username, "mia");
  EXPECT_EQ(snap.pairing, std::nullopt);
  ASSERT_EQ(snap.events.size(), 1u);
  EXPECT_EQ(snap.events[0].kind, "ok");
  EXPECT_EQ(snap.events[0].text, "Verbunden als @mia");
  EXPECT_EQ(pending_id(), std::nullopt);

  // The engine's signed requests work with the stored identity at once.
  const auto signer = load_signing_identity(*node->identity_store);
  ASSERT_TRUE(signer.has_value());
  const std::uint64_t ts = node->api.next_ts();
  const auto me = send_backend_request(post_node(
      node->api, "me", signer->identity().node_token,
      json::Value{{"sig", signer->sign_hex(me_signed_text(signer->identity().device_id, ts))},
                  {"ts", ts}}));
  ASSERT_TRUE(me.has_value()) << me.error().text();
  EXPECT_EQ((*me)["username"], "mia");
}

INSTANTIATE_TEST_SUITE_P(Polls, ConnectAfterPollsTest, ::testing::Values(1, 3));

struct IntervalCase {
  std::uint64_t poll_seconds;
  std::chrono::seconds wait;

  friend void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.poll_seconds; }
};

class PollIntervalTest : public PairingTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(PollIntervalTest, WaitsTheNamedIntervalAtLeastTwoSecondsBeforeEachPoll) {
  start({.confirm_after_polls = 0, .poll_seconds = GetParam().poll_seconds});
  begin_ok();
  ASSERT_TRUE(tasks_.await_wait(0, 1));
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 0u);
  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_wait(0, 2));
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 1u);
  EXPECT_EQ(tasks_.waits_of(0), (std::vector{GetParam().wait, GetParam().wait}));
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, PollIntervalTest,
    ::testing::Values(IntervalCase{0, 2s}, IntervalCase{1, 2s}, IntervalCase{2, 2s},
                      IntervalCase{5, 5s},
                      IntervalCase{~std::uint64_t{0}, std::chrono::seconds(INT64_MAX)}),
    [](const auto& info) { return "PollSeconds" + std::to_string(info.param.poll_seconds); });

// The service ends the pairing while the node waits; the user name shown before stays.
class PairingEndedByServiceTest
    : public PairingTest,
      public ::testing::WithParamInterface<bool (devnet::NodeService::*)(const std::string&)> {};

TEST_P(PairingEndedByServiceTest, EndsUnconnectedWithoutEvent) {
  start({.confirm_after_polls = 0});
  node->status.username = "alt";
  begin_ok();
  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_wait(0, 2));  // one "pending" answer came back
  ASSERT_TRUE((net_->service().*GetParam())(pairing(0).pairing_id));
  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_end(0));

  const auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "not_connected");
  EXPECT_EQ(snap.pairing, std::nullopt);
  EXPECT_EQ(snap.username, "alt");
  EXPECT_TRUE(snap.events.empty());
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_EQ(store_->load(), std::nullopt);
  EXPECT_EQ(polls_of(pairing(0).pairing_id), 2u);
}

INSTANTIATE_TEST_SUITE_P(ExpiredOrClaimed, PairingEndedByServiceTest,
                         ::testing::Values(&devnet::NodeService::expire_pairing,
                                           &devnet::NodeService::claim_pairing),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Expired" : "Claimed");
                         });

TEST_F(PairingTest, SecondPairingReplacesFirstWhoseTaskSendsNothingMore) {
  start({.confirm_after_polls = 0});
  const PairingInfo first = begin_ok();
  ASSERT_TRUE(tasks_.await_wait(0, 1));
  const PairingInfo second = begin_ok();
  ASSERT_TRUE(tasks_.await_wait(1, 1));
  EXPECT_NE(first.user_code, second.user_code);
  EXPECT_EQ(status_snapshot(*node).pairing, second);
  EXPECT_EQ(pending_id(), pairing(1).pairing_id);

  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(polls_of(pairing(0).pairing_id), 0u);

  ASSERT_TRUE(net_->service().confirm_pairing(pairing(1).pairing_id));
  tasks_.pass(1);
  ASSERT_TRUE(tasks_.await_end(1));
  EXPECT_EQ(status_snapshot(*node).state, "syncing");
  EXPECT_EQ(store_->load()->device_id, pairing(1).device_id);
}

TEST_F(PairingTest, CancelWhileWaitingEndsTheTaskAtItsNextWakeUp) {
  start({.confirm_after_polls = 0});
  begin_ok();
  ASSERT_TRUE(tasks_.await_wait(0, 1));
  cancel_pairing(*node);
  auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "not_connected");
  EXPECT_EQ(snap.pairing, std::nullopt);
  EXPECT_EQ(pending_id(), std::nullopt);

  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 0u);
  EXPECT_EQ(status_snapshot(*node).state, "not_connected");
}

// The service asks for an hour between polls; the task must not keep its copy of the seed that
// long once its pairing is gone. No pass is given: only the pairing's leaving the slot can end
// the wait.
TEST_F(PairingTest, CancelWakesTheWaitingTaskAtOnce) {
  start({.confirm_after_polls = 0, .poll_seconds = 3600});
  begin_ok();
  ASSERT_TRUE(tasks_.await_wait(0, 1));
  EXPECT_EQ(tasks_.waits_of(0), std::vector<std::chrono::seconds>{3600s});
  cancel_pairing(*node);
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 0u);
}

TEST_F(PairingTest, NewPairingWakesTheOlderWaitingTaskAtOnce) {
  start({.confirm_after_polls = 0, .poll_seconds = 3600});
  begin_ok();
  ASSERT_TRUE(tasks_.await_wait(0, 1));
  begin_ok();
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(requests_to(Endpoint::kPairingPoll), 0u);
  // The newer pairing's task still waits for its interval.
  ASSERT_TRUE(tasks_.await_wait(1, 1));
  EXPECT_EQ(pending_id(), pairing(1).pairing_id);
}

TEST(PollWait, EndsWhenWokenWhateverTheInterval) {
  const std::chrono::seconds longest(std::numeric_limits<std::chrono::seconds::rep>::max());
  std::stop_source already;
  already.request_stop();
  wait_for_poll(longest, already.get_token());
  wait_for_poll(0s, std::stop_source().get_token());

  std::stop_source later;
  std::thread waiter([&] { wait_for_poll(longest, later.get_token()); });
  later.request_stop();
  waiter.join();  // returns only because the wait woke
}

TEST_F(PairingTest, PausedNodePairsAndConnectsWithTheFlagStillSet) {
  start();
  node->set_paused(true);
  begin_ok();
  EXPECT_EQ(status_snapshot(*node).state, "pairing");
  tasks_.open();
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(status_snapshot(*node).state, "syncing");
  EXPECT_TRUE(node->paused.load());
}

// A failed start leaves everything as it was and starts no task.
struct StartFailureCase {
  const char* name;
  std::function<void(devnet::Devnet&)> fault;
  std::string text;  // the whole text, or its start when `prefix_only`
  bool prefix_only = false;

  friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartFailureTest : public PairingTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, ReturnsItsTextAndChangesNothing) {
  start();
  const PairingInfo earlier = begin_ok();
  const auto earlier_id = pending_id();
  GetParam().fault(*net_);

  const auto failed = begin_pairing(node, "PC", env());
  ASSERT_FALSE(failed.has_value());
  if (GetParam().prefix_only) {
    EXPECT_TRUE(failed.error().starts_with(GetParam().text)) << failed.error();
  } else {
    EXPECT_EQ(failed.error(), GetParam().text);
  }
  const auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "pairing");
  EXPECT_EQ(snap.pairing, earlier);
  EXPECT_EQ(pending_id(), earlier_id);
  EXPECT_EQ(tasks_.started(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"RefusedWithCode",
                         [](devnet::Devnet& net) {
                           Fault f = Fault::answer(FaultKind::kHttpStatus, Endpoint::kPairingStart);
                           f.status = 429;
                           f.code = "TOO_MANY_PAIRINGS";
                           net.add_fault(f);
                         },
                         "429 TOO_MANY_PAIRINGS"},
        StartFailureCase{"RefusedWithoutCode",
                         [](devnet::Devnet& net) {
                           Fault f = Fault::answer(FaultKind::kHttpStatus, Endpoint::kPairingStart);
                           f.status = 502;
                           net.add_fault(f);
                         },
                         "502 HTTP"},
        StartFailureCase{"AnswerNotJson",
                         [](devnet::Devnet& net) {
                           net.add_fault(
                               Fault::answer(FaultKind::kNonJsonBody, Endpoint::kPairingStart));
                         },
                         "Antwort unlesbar: invalid type: null, expected struct PairingStarted"},
        StartFailureCase{"Unreachable", [](devnet::Devnet& net) { net.stop(); }, "Netz: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairingTest, NoFreshKeyMeansNoPairingAndNoRequest) {
  start();
  PairingEnv no_random = env();
  no_random.new_keys = [] { return std::optional<SigningKeyPair>(); };
  const auto failed = begin_pairing(node, "PC", no_random);
  EXPECT_EQ(failed, std::unexpected(std::string(kNoRandomSourceText)));
  EXPECT_EQ(requests_to(Endpoint::kPairingStart), 0u);
  EXPECT_EQ(status_snapshot(*node).state, "not_connected");
  EXPECT_EQ(tasks_.started(), 0u);
}

TEST_F(PairingTest, EachStartSendsAFreshKeySignedWithItsTimeStamp) {
  start({.confirm_after_polls = 0});
  begin_ok();
  begin_ok();
  // The devnet verified both signatures (a wrong one is refused); the keys differ.
  EXPECT_NE(pairing(0).public_key, pairing(1).public_key);
  EXPECT_EQ(node->api.last_ts(), clock_ms_.load() + 1);
}

// Only an address on the web site is opened by the pairing start.
struct OpenCase {
  const char* name;
  std::string verify_url;  // the devnet adds "?code=" and the code
  bool opened;

  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class OpenAddressTest : public PairingTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenAddressTest, OpensOnlyAddressesOnTheWebSite) {
  start({.verify_url = GetParam().verify_url});
  const PairingInfo info = begin_ok();
  EXPECT_EQ(opened(), GetParam().opened ? std::vector{info.verify_url} : std::vector<std::string>{})
      << GetParam().name;
}

const std::string kSite(web_site_prefix());
const std::string kHost = kSite.substr(0, kSite.size() - 1);

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenAddressTest,
    ::testing::Values(OpenCase{"OnTheWebSite", kSite + "verbinden", true},
                      OpenCase{"PrefixAlone", kSite, true},
                      OpenCase{"Loopback", "http://127.0.0.1/verbinden", false},
                      OpenCase{"HostThatOnlyBeginsWithTheSiteHost",
                               kHost + ".example.org/verbinden", false},
                      OpenCase{"PrefixLaterInTheAddress", "https://example.org/?r=" + kSite, false},
                      OpenCase{"UpperCaseScheme", "HTTPS" + kSite.substr(5), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A poll that fails, an answer that does not read and an identity that cannot be saved each end
// the task quietly, with the pairing left waiting on screen.
struct AbandonCase {
  const char* name;
  std::function<void(PairingTest&)> fault;

  friend void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }
};

class AbandonedPairingTest : public PairingTest,
                             public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonedPairingTest, TaskEndsAndThePairingStaysOnShow) {
  start();
  GetParam().fault(*this);
  const PairingInfo info = begin_ok();
  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(tasks_.waits_of(0).size(), 1u);
  const auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "pairing");
  EXPECT_EQ(snap.pairing, info);
  EXPECT_EQ(pending_id(), pairing(0).pairing_id);
  EXPECT_EQ(store_->load(), std::nullopt);
  EXPECT_TRUE(snap.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Abandoned, AbandonedPairingTest,
    ::testing::Values(AbandonCase{"PollRefused",
                                  [](PairingTest& f) {
                                    f.net_->add_fault(Fault::answer(FaultKind::kHttpStatus,
                                                                    Endpoint::kPairingPoll));
                                  }},
                      AbandonCase{"PollAnswerNotJson",
                                  [](PairingTest& f) {
                                    f.net_->add_fault(Fault::answer(FaultKind::kNonJsonBody,
                                                                    Endpoint::kPairingPoll));
                                  }},
                      AbandonCase{"IdentityCannotBeSaved",
                                  [](PairingTest& f) {
                                    // The temporary file's name taken by a directory: the save
                                    // fails for every user, root included.
                                    std::filesystem::create_directories(f.store_->temporary_path());
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A node service scripted answer by answer, for poll answers the devnet never gives.
class ScriptedPollTest : public PairingTest {
 protected:
  static json::Value started_answer(std::string pairing_id = "p-1") {
    return json::Value{{"pairingId", std::move(pairing_id)},
                       {"userCode", "ABCD-EFGH"},
                       {"pollToken", "poll-secret"},
                       {"verifyUrl", "v"},
                       {"expiresAt", "e"},
                       {"pollSeconds", 3}};
  }

  void serve(std::vector<std::string> poll_answers, json::Value start = started_answer()) {
    answers_ = std::move(poll_answers);
    service_ = std::make_unique<testing::LoopbackServer>([this, start](httplib::Server& s) {
      s.Post("/v1/node/pairing", [start](const httplib::Request&, httplib::Response& res) {
        res.set_content(json::write_compact(start), "application/json");
      });
      s.Get(R"(/v1/node/pairing/.*)", [this](const httplib::Request&, httplib::Response& res) {
        // Runs while the poll task waits for this answer.
        if (on_poll_) on_poll_();
        std::lock_guard lock(mutex_);
        res.set_content(answers_.at(served_++), "application/json");
      });
    });
    start_with_api(service_->base());
  }

  std::vector<testing::ReceivedRequest> polls() const {
    std::vector<testing::ReceivedRequest> out;
    for (auto& r : service_->received()) {
      if (r.method == "GET") out.push_back(r);
    }
    return out;
  }

  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t served_ = 0;
  std::function<void()> on_poll_;
  std::unique_ptr<testing::LoopbackServer> service_;
};

TEST_F(ScriptedPollTest, OtherStatesKeepPollingAndAConnectionMayLackEveryName) {
  serve({R"({"state":"Connected"})", R"({"state":"waiting","deviceId":null})",
         R"({"state":"connected"})"},
        started_answer("p/1?x"));
  node->status.username = "alt";
  begin_ok();
  tasks_.open();
  ASSERT_TRUE(tasks_.await_end(0));

  const auto received = polls();
  ASSERT_EQ(received.size(), 3u);
  for (const auto& r : received) {
    EXPECT_EQ(r.target, "/v1/node/pairing/p%2F1%3Fx");
    EXPECT_EQ(r.headers.find("x-node-poll")->second, "poll-secret");
    EXPECT_EQ(r.headers.count("x-node-token"), 0u);
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(tasks_.waits_of(0), std::vector<std::chrono::seconds>(3, 3s));
  const auto identity = store_->load();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->device_id, "");
  EXPECT_EQ(identity->node_token, "");
  EXPECT_EQ(identity->username, std::nullopt);
  const auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "syncing");
  EXPECT_EQ(snap.username, std::nullopt);
  ASSERT_EQ(snap.events.size(), 1u);
  EXPECT_EQ(snap.events[0].text, "Verbunden als @");
}

TEST_F(ScriptedPollTest, StartBodyCarriesTheCleanedNameAndTheSignedNewKey) {
  serve({});
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  const SigningKeyPair keys = SigningKeyPair::from_seed(seed);
  PairingEnv fixed = env();
  fixed.new_keys = [&] { return std::optional(keys); };
  ASSERT_TRUE(begin_pairing(node, " B\xc3\xbcro-PC #2 (alt) ", fixed).has_value());

  const auto received = service_->received();
  ASSERT_EQ(received.size(), 1u);
  const std::uint64_t ts = clock_ms_.load();
  const std::string key = keys.public_key_hex();
  const std::string expected =
      "{\"name\":\"B\xc3\xbcro-PC 2 (alt)\",\"os\":\"windows\",\"publicKey\":\"" + key +
      "\",\"sig\":\"" + sign_hex(keys, "orvanta1|pair|" + key + "|" + std::to_string(ts)) +
      "\",\"ts\":" + std::to_string(ts) + ",\"version\":\"0.1.1\"}";
  EXPECT_EQ(received[0].body, expected);
  EXPECT_EQ(received[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(received[0].headers.count("x-node-token"), 0u);
  // The pending pairing holds this key, for the poll task to store when it connects.
  std::lock_guard lock(node->pending_pairing_mutex);
  EXPECT_EQ(node->pending_pairing->keys.seed_hex(), keys.seed_hex());
}

TEST_F(ScriptedPollTest, StartAnswerWithoutPollSecondsIsUnreadable) {
  json::Value start = started_answer();
  start.erase("pollSeconds");
  serve({}, start);
  const auto failed = begin_pairing(node, "PC", env());
  EXPECT_EQ(failed, std::unexpected(std::string("Antwort unlesbar: missing field `pollSeconds`")));
  EXPECT_EQ(status_snapshot(*node).state, "not_connected");
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_EQ(tasks_.started(), 0u);
}

TEST_F(ScriptedPollTest, AnswerOnItsWayWhenTheUserCancelsStillConnects) {
  serve({R"({"state":"connected","deviceId":"d","nodeToken":"t","username":"u"})"});
  on_poll_ = [this] { cancel_pairing(*node); };
  begin_ok();
  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_end(0));
  const auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "syncing");
  EXPECT_EQ(snap.username, "u");
  EXPECT_EQ(store_->load()->device_id, "d");
}

}  // namespace
}  // namespace orvanta
