#include "orvanta/node_state.h"

#include <limits>
#include <set>

#include "node_fixture.h"

namespace orvanta {
namespace {

using NodeState = testing::NodeFixture;

const Identity kIdentity{.device_id = "dev-1",
                         .node_token = "tok",
                         .secret_key = std::string(64, 'a'),
                         .username = "mia"};

TEST_F(NodeState, StartsWithOneRowPerLedger) {
  auto& node = make_node();
  const auto snap = status_snapshot(node);
  ASSERT_EQ(snap.ledgers.size(), 2u);
  EXPECT_EQ(snap.ledgers[0].ledger, "cold:zor");
  EXPECT_EQ(snap.ledgers[1].ledger, "cold:zoc");
  EXPECT_EQ(snap.state, "not_connected");
  EXPECT_FALSE(node.paused.load());
}

TEST_F(NodeState, EventLogKeepsTheNewest50NewestFirst) {
  auto& node = make_node();
  for (int i = 1; i <= 51; ++i) push_event(node, "ok", "event " + std::to_string(i));
  const auto events = status_snapshot(node).events;
  ASSERT_EQ(events.size(), 50u);
  EXPECT_EQ(events.front().text, "event 51");
  EXPECT_EQ(events.back().text, "event 2");  // event 1 dropped
  EXPECT_EQ(events.front().at, clock_ms_.load());
  EXPECT_EQ(events.front().kind, "ok");
}

TEST_F(NodeState, EventsOfOneMillisecondKeepTheirOrder) {
  auto& node = make_node();
  push_event(node, "warn", "first");
  push_event(node, "alarm", "second");
  const auto events = status_snapshot(node).events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "second");
  EXPECT_EQ(events[1].text, "first");
  EXPECT_EQ(events[0].at, events[1].at);
}

TEST_F(NodeState, PauseAndResume) {
  struct Case {
    const char* start;
    bool identity_stored;
    std::vector<bool> actions;
    const char* end;
    bool flag;
  } cases[] = {
      {"not_connected", false, {true}, "paused", true},
      {"pairing", false, {true, false}, "not_connected", false},
      {"pairing", true, {true, false}, "running", false},
      {"syncing", true, {true, true, false}, "running", false},
      {"syncing", true, {false}, "syncing", false},  // resume while not paused: flag only
      {"running", true, {true, false, false}, "running", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + (c.identity_stored ? " with identity" : ""));
    node_.reset();
    auto& node = make_node();
    if (c.identity_stored) {
      ASSERT_TRUE(store_->save(kIdentity).has_value());
    } else {
      ASSERT_TRUE(store_->remove().has_value());
    }
    node.status.state = c.start;
    for (bool on : c.actions) node.set_paused(on);
    EXPECT_EQ(status_snapshot(node).state, c.end);
    EXPECT_EQ(node.paused.load(), c.flag);
  }
}

TEST_F(NodeState, RejectedTokenDropsTheIdentity) {
  auto& node = make_node();
  ASSERT_TRUE(store_->save(kIdentity).has_value());
  node.status.state = "paused";
  node.status.username = "mia";
  node.paused = true;

  EXPECT_TRUE(on_token_rejected(node, BackendError::server(401, "NODE_TOKEN_INVALID"), kIdentity));

  EXPECT_FALSE(store_->load().has_value());
  const auto snap = status_snapshot(node);
  EXPECT_EQ(snap.state, "not_connected");
  EXPECT_FALSE(snap.username.has_value());
  ASSERT_EQ(snap.events.size(), 1u);
  EXPECT_EQ(snap.events[0].kind, "warn");
  EXPECT_EQ(snap.events[0].text, "Dieser Knoten ist nicht mehr verbunden – bitte neu verbinden");
  EXPECT_TRUE(node.paused.load());
  // Resuming no longer finds "paused" and leaves the state alone.
  node.set_paused(false);
  EXPECT_EQ(status_snapshot(node).state, "not_connected");
}

TEST_F(NodeState, OtherBackendErrorsChangeNothing) {
  auto& node = make_node();
  ASSERT_TRUE(store_->save(kIdentity).has_value());
  node.status.state = "running";
  const BackendError errors[] = {
      BackendError::server(401, "node_token_invalid"),
      BackendError::server(500, "HTTP"),
      BackendError::transport(ApiError::network("refused")),
      BackendError::transport(ApiError::http(401)),
  };
  for (const auto& e : errors) EXPECT_FALSE(on_token_rejected(node, e, kIdentity));
  EXPECT_TRUE(store_->load().has_value());
  EXPECT_EQ(status_snapshot(node).state, "running");
  EXPECT_TRUE(status_snapshot(node).events.empty());
}

// The request was made with kIdentity; by the time the refusal arrives the store may hold
// another identity, or none.
TEST_F(NodeState, RejectedTokenOfAnIdentityNoLongerStoredChangesNothing) {
  const struct {
    const char* name;
    std::optional<Identity> stored;
  } cases[] = {
      {"logged out meanwhile", std::nullopt},
      {"paired again meanwhile", Identity{.device_id = "dev-2",
                                          .node_token = "tok-2",
                                          .secret_key = std::string(64, 'b'),
                                          .username = "bea"}},
      {"same device, new token", Identity{.device_id = "dev-1",
                                          .node_token = "tok-2",
                                          .secret_key = std::string(64, 'a'),
                                          .username = "mia"}},
      {"other device, same token", Identity{.device_id = "dev-2",
                                            .node_token = "tok",
                                            .secret_key = std::string(64, 'a'),
                                            .username = "mia"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.reset();
    auto& node = make_node();
    if (c.stored) {
      ASSERT_TRUE(store_->save(*c.stored).has_value());
    } else {
      ASSERT_TRUE(store_->remove().has_value());
    }
    node.status.state = c.stored ? "syncing" : "not_connected";
    node.status.username = c.stored ? c.stored->username : std::nullopt;

    EXPECT_FALSE(
        on_token_rejected(node, BackendError::server(401, "NODE_TOKEN_EXPIRED"), kIdentity));

    EXPECT_EQ(store_->load(), c.stored);
    const auto snap = status_snapshot(node);
    EXPECT_EQ(snap.state, c.stored ? "syncing" : "not_connected");
    EXPECT_EQ(snap.username, c.stored ? c.stored->username : std::nullopt);
    EXPECT_TRUE(snap.events.empty());
  }
}

TEST_F(NodeState, StatusUpdateRunsOnlyForTheStoredIdentity) {
  auto& node = make_node();
  ASSERT_TRUE(store_->save(kIdentity).has_value());
  Identity other = kIdentity;
  other.node_token = "tok-2";
  const auto set_name = [](NodeStatus& status) { status.username = "set"; };

  EXPECT_FALSE(update_status_if_current(node, other, set_name));
  EXPECT_EQ(status_snapshot(node).username, std::nullopt);
  EXPECT_TRUE(update_status_if_current(node, kIdentity, set_name));
  EXPECT_EQ(status_snapshot(node).username, "set");
  ASSERT_TRUE(store_->remove().has_value());
  node.status.username.reset();
  EXPECT_FALSE(update_status_if_current(node, kIdentity, set_name));
  EXPECT_EQ(status_snapshot(node).username, std::nullopt);
}

TEST(Jitter, StaysWithinHalfTheInterval) {
  EXPECT_EQ(jitter(0), 0u);
  EXPECT_EQ(jitter(1), 1u);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto j = jitter(91);
    ASSERT_GE(j, 91u);
    ASSERT_LE(j, 136u);
    seen.insert(j);
  }
  // Both ends are reachable and the draw is spread over the range.
  EXPECT_TRUE(seen.contains(91));
  EXPECT_TRUE(seen.contains(136));
  EXPECT_GT(seen.size(), 40u);
}

TEST(Jitter, SaturatesInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(jitter(kMax), kMax);
  // Two thirds of the range and above: most draws would wrap; none may end below d.
  for (const std::uint64_t d : {kMax - 1, kMax / 3 * 2 + 2, kMax / 4 * 3}) {
    for (int i = 0; i < 200; ++i) ASSERT_GE(jitter(d), d);
  }
}

}  // namespace
}  // namespace orvanta
