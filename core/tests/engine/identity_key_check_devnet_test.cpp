/*
 * Checks that a stored identity with an unusable secret key is reported to the person once, as a
 * warning event and as the last error, and that the engine goes on syncing with it. Two tests call
 * note_identity_key directly with made-up identities, and the last one goes through run_engine
 * with an altered store. All three count the warnings in the node's status through told().
 */
#include "orvanta/identity_key_check.h"

#include <algorithm>

#include "devnet_node.h"
#include "fake_engine_env.h"
#include "orvanta/engine.h"

namespace orvanta {
namespace {

const std::string kGoodKey = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

Identity with_key(std::string secret_key, std::string token = "tok") {
  return Identity{.device_id = "dev-1",
                  .node_token = std::move(token),
                  .secret_key = std::move(secret_key),
                  .username = "mia"};
}

class IdentityKeyCheckTest : public testing::DevnetNodeFixture {
 protected:
  std::size_t told() {
    const auto status = status_snapshot(*node_);
    return static_cast<std::size_t>(std::count_if(
        status.events.begin(), status.events.end(),
        [](const EventEntry& e) { return e.kind == "warn" && e.text == kUnusableKeyText; }));
  }
};

TEST_F(IdentityKeyCheckTest, UnusableKeyIsToldOnceAndAUsableOneSaysNothing) {
  std::string upper = kGoodKey;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    std::string key;
    bool unusable;
  };
  const std::vector<Case> cases = {
      {"64 lower-case hex digits", kGoodKey, false},
      {"64 upper-case hex digits", upper, false},
      {"not hex", std::string(64, 'z'), true},
      {"a blank inside", kGoodKey.substr(0, 31) + " " + kGoodKey.substr(32), true},
      {"odd length", kGoodKey.substr(0, 63), true},
      {"31 bytes", kGoodKey.substr(0, 62), true},
      {"33 bytes", kGoodKey + "ab", true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh node, so that neither a warning nor a last error from an earlier case
    // is counted here.
    TearDown();
    SetUp();
    auto& node = make_node();
    // Repeated calls with an equal identity must add up to one warning, not three.
    for (int pass = 0; pass < 3; ++pass) note_identity_key(node, with_key(c.key));
    EXPECT_EQ(told(), c.unusable ? 1u : 0u);
    EXPECT_EQ(status_snapshot(node).last_error,
              c.unusable ? std::optional<std::string>(kUnusableKeyText) : std::nullopt);
  }
}

TEST_F(IdentityKeyCheckTest, EachStoredIdentityIsToldOnItsOwn) {
  auto& node = make_node();
  const std::string bad = "abc";
  struct Step {
    const char* name;
    Identity identity;
    std::size_t told_so_far;
  };
  // The unusable steps share the key "abc", so the new token alone makes a different identity and
  // takes the count from 1 to 2. The usable key adds nothing but ends the memory of the bad one,
  // which is why the same bad identity is told again and the count reaches 3.
  const std::vector<Step> steps = {
      {"first unusable identity", with_key(bad), 1},
      {"the same again", with_key(bad), 1},
      {"another token", with_key(bad, "tok-2"), 2},
      {"the same again", with_key(bad, "tok-2"), 2},
      {"a usable key", with_key(kGoodKey, "tok-2"), 2},
      {"unusable once more", with_key(bad, "tok-2"), 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    note_identity_key(node, step.identity);
    EXPECT_EQ(told(), step.told_so_far);
  }
}

TEST_F(IdentityKeyCheckTest, EngineSyncsWithAnUnusableKeyAndSaysSoOnce) {
  start(30);
  auto stored = store_->load();
  ASSERT_TRUE(stored);
  // Only the key changes; the rest of the stored identity stays as it was.
  stored->secret_key = "not a key";
  ASSERT_TRUE(store_->save(*stored));

  auto [sender, receiver] = make_engine_stop();
  testing::FakeEnv env(clock_ms_, sender);
  // Gives the warning five chances to repeat. FakeEnv sends the stop in the wait after the fifth
  // pass.
  env.max_passes = 5;
  env.steady = clock_ms_;  // schedule and wall clock move together here
  run_engine(shared_node(), std::move(receiver), env);

  auto status = status_snapshot(*node_);
  ASSERT_NE(status.ledger_row("cold:zor"), nullptr);
  EXPECT_EQ(status.ledger_row("cold:zor")->verified_tip, 29u);
  // Nothing signed went out; the person learns why, once.
  EXPECT_TRUE(requests_to(devnet::Endpoint::kCheck).empty());
  EXPECT_TRUE(requests_to(devnet::Endpoint::kMe).empty());
  EXPECT_EQ(told(), 1u);
  EXPECT_EQ(status.last_error, std::string(kUnusableKeyText));
}

}  // namespace
}  // namespace orvanta
