/*
 * Runs logout against a devnet service and checks both halves of its work: a farewell request that
 * makes the service revoke the token, and the local step that clears the account from the status
 * and the store. A case table then makes the farewell fail or never leave, and demands the same
 * local end. These tests fill the status first, so that expect_logged_out can tell what was
 * cleared from what had to stay. The last test logs out while a pairing is waiting and confirms
 * that pairing afterwards.
 */
#include "orvanta/logout.h"

#include <functional>

#include "devnet_identity.h"
#include "pairing_fixture.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;

class LogoutTest : public testing::PairingFixture {
 public:
  // For the arrangements of the case table.
  using PairingFixture::net_;
  using PairingFixture::store_;

  // A device the devnet knows, stored as the node's identity.
  devnet::Device pair_device() { return testing::store_devnet_identity(*net_, *store_); }

 protected:
  // The status as a connected, paused node with a pairing on show has it.
  void fill_status() {
    // paused is set without the lock; the status fields below are written under status_mutex.
    node->paused.store(true);
    std::unique_lock lock(node->status_mutex);
    node->status.state = "running";
    node->status.username = "mia";
    node->status.me = json::Value{{"todayMinutes", 5}};
    node->status.events.push_back(EventEntry{.at = 1, .kind = "ok", .text = "x"});
    node->status.last_error = "HTTP 503";
    node->status.pairing = PairingInfo{.user_code = "C", .verify_url = "v", .expires_at = "e"};
    node->status.ledgers[0].blocks = 7;
  }

  // Needs fill_status to have run before the logout. State, username and me are the fields that
  // change. The single event must still be the one from fill_status, so a warning added by logout
  // fails here too. The store is checked twice, through load() and by its file being gone.
  void expect_logged_out() {
    const auto snap = status_snapshot(*node);
    EXPECT_EQ(snap.state, "not_connected");
    EXPECT_EQ(snap.username, std::nullopt);
    EXPECT_EQ(snap.me, std::nullopt);
    // Everything else stays.
    ASSERT_EQ(snap.events.size(), 1u);
    EXPECT_EQ(snap.events[0].text, "x");
    EXPECT_EQ(snap.last_error, "HTTP 503");
    EXPECT_EQ(snap.pairing, (PairingInfo{.user_code = "C", .verify_url = "v", .expires_at = "e"}));
    EXPECT_EQ(snap.ledgers[0].blocks, 7u);
    EXPECT_TRUE(node->paused.load());
    EXPECT_EQ(store_->load(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(store_->path()));
  }
};

TEST_F(LogoutTest, FarewellIsSignedAndTheServiceRevokesTheToken) {
  start();
  const auto device = pair_device();
  fill_status();
  logout(*node);

  // Must hold before back() is called below, which needs at least one request.
  ASSERT_EQ(requests_to(Endpoint::kLogout), 1u);
  EXPECT_EQ(net_->requests().back().status, 200);
  ASSERT_EQ(net_->service().devices().size(), 1u);
  EXPECT_FALSE(net_->service().devices()[0].token_valid);
  // The time the service noted for the device is the last one the node's own client used.
  EXPECT_EQ(net_->service().devices()[0].last_ts, node->api.last_ts());
  expect_logged_out();
}

// Every road that sends no farewell, or whose farewell fails, still deletes the identity.
struct LogoutCase {
  const char* name;
  std::function<void(LogoutTest&)> arrange;
  std::size_t farewells;  // logout requests the devnet answered

  // GoogleTest finds this function through the argument's type and prints the name; without it the
  // struct would be shown as raw bytes.
  friend void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }
};

class LogoutRoadTest : public LogoutTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutRoadTest, EndsNotConnectedWithTheIdentityGone) {
  start();
  fill_status();
  GetParam().arrange(*this);
  logout(*node);
  EXPECT_EQ(requests_to(Endpoint::kLogout), GetParam().farewells) << GetParam().name;
  expect_logged_out();
  EXPECT_EQ(status_snapshot(*node).events.size(), 1u) << "no warning for a refused token";
}

// The counts follow from how far the farewell gets. It is 0 with nothing stored, with a key that
// cannot sign and with a stopped service. It is 1 for a revoked token and for an injected error,
// since the devnet has answered in both.
INSTANTIATE_TEST_SUITE_P(
    Roads, LogoutRoadTest,
    ::testing::Values(LogoutCase{"NothingStored", [](LogoutTest&) {}, 0},
                      LogoutCase{"UnusableStoredKey",
                                 [](LogoutTest& t) {
                                   ASSERT_TRUE(t.store_
                                                   ->save(Identity{.device_id = "d",
                                                                   .node_token = "t",
                                                                   .secret_key = "abc",
                                                                   .username = std::nullopt})
                                                   .has_value());
                                 },
                                 0},
                      LogoutCase{"TokenAlreadyRevoked",
                                 [](LogoutTest& t) {
                                   // The token is revoked at the service alone; the node still
                                   // holds it and meets the refusal during logout.
                                   const auto device = t.pair_device();
                                   t.net_->service().set_token_valid(device.node_token, false);
                                 },
                                 1},
                      LogoutCase{"ServiceAnswersAnError",
                                 [](LogoutTest& t) {
                                   t.pair_device();
                                   t.net_->add_fault(
                                       Fault::answer(FaultKind::kHttpStatus, Endpoint::kLogout));
                                 },
                                 1},
                      LogoutCase{"ServiceUnreachable",
                                 [](LogoutTest& t) {
                                   // An identity has to be stored first, so that the 0 comes from
                                   // the stopped service and not from an empty store.
                                   t.pair_device();
                                   t.net_->stop();
                                 },
                                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogoutTest, PairingWaitingMeanwhileStillConnectsAfterwards) {
  start({.confirm_after_polls = 0});
  pair_device();
  auto info = begin_pairing(node, "PC", env());
  ASSERT_TRUE(info.has_value());
  // The logout below has to meet a pairing that is already waiting, not one that has yet to start.
  ASSERT_TRUE(tasks_.await_wait(0, 1));

  logout(*node);
  auto snap = status_snapshot(*node);
  EXPECT_EQ(snap.state, "not_connected");
  EXPECT_EQ(snap.pairing, *info);
  EXPECT_EQ(pending_id(), net_->service().pairings()[0].pairing_id);

  ASSERT_TRUE(net_->service().confirm_pairing(net_->service().pairings()[0].pairing_id));
  tasks_.pass(0);
  ASSERT_TRUE(tasks_.await_end(0));
  EXPECT_EQ(status_snapshot(*node).state, "syncing");
  // This is the device of the pairing confirmed after the logout, not the one pair_device stored
  // at the start.
  EXPECT_EQ(store_->load()->device_id, net_->service().pairings()[0].device_id);
}

}  // namespace
}  // namespace orvanta
