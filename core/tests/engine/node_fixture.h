// A NodeShared for engine tests: file identity store and register.db in a temporary folder, an
// HTTP client with short time-outs, a clock the test sets, and the person's logout while a request
// is on its way.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "orvanta/logout.h"
#include "orvanta/node_state.h"

namespace orvanta::testing {

class NodeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("orvanta-engine-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    node_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Builds the node; URLs default to a closed port so any request fails fast.
  NodeShared& make_node(NodeConfig config = {}) {
    if (config.register_url.empty()) config.register_url = "http://127.0.0.1:9/ledger";
    if (config.headers_url.empty()) config.headers_url = "http://127.0.0.1:9/headers";
    if (config.api_url.empty()) config.api_url = "http://127.0.0.1:9";
    // Generous time-outs: failure paths use closed ports and injected faults, never waits, and
    // a loaded machine running sanitizer builds in parallel must not turn a slow answer into
    // an unreachable register.
    auto client = http::HttpClient::create(http::ClientOptions{
        .connect_timeout = std::chrono::seconds(30), .request_timeout = std::chrono::seconds(60)});
    // A set-up failure throws: GoogleTest reports it as the test's failure.
    if (!client) throw std::runtime_error(client.error());
    store_ = std::make_shared<FileIdentityStore>(dir_ / "identity.json");
    auto db = RegisterDb::open((dir_ / "register.db").string());
    if (!db || !db->apply_schema()) throw std::runtime_error("register.db could not be opened");
    auto clock = [this] { return clock_ms_.load(); };
    RegisterClient reg(config.register_url, config.headers_url, *client);
    ApiClient api(config.api_url, *client, clock);
    node_ = std::make_unique<NodeShared>(std::move(config), std::move(reg), std::move(api), store_,
                                         std::move(*db), clock);
    return *node_;
  }

  // The node as the engine takes it; the fixture keeps owning it.
  std::shared_ptr<NodeShared> shared_node() { return {std::shared_ptr<void>(), node_.get()}; }

  // The person logs out while a request is on its way, and pairs again as "bea" when `bea` is
  // given: what the new pairing's poll task would have stored and shown.
  void log_out_meanwhile(const std::optional<Identity>& bea) {
    logout(*node_);
    if (!bea) return;
    ASSERT_TRUE(store_->save(*bea).has_value());
    std::unique_lock lock(node_->status_mutex);
    node_->status.state = "syncing";
    node_->status.username = bea->username;
  }

  std::filesystem::path dir_;
  std::shared_ptr<FileIdentityStore> store_;
  std::unique_ptr<NodeShared> node_;
  std::atomic<std::uint64_t> clock_ms_{1'700'000'000'000};
};

}  // namespace orvanta::testing
