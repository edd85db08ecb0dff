// A NodeShared for engine tests: file identity store and register.db in a temporary folder, an
// HTTP client with short time-outs, and a clock the test sets.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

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
    auto client = http::HttpClient::create(http::ClientOptions{
        .connect_timeout = std::chrono::milliseconds(2000),
        .request_timeout = std::chrono::milliseconds(5000)});
    EXPECT_TRUE(client.has_value());
    store_ = std::make_shared<FileIdentityStore>(dir_ / "identity.json");
    auto db = RegisterDb::open((dir_ / "register.db").string());
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(db->apply_schema().has_value());
    auto clock = [this] { return clock_ms_.load(); };
    RegisterClient reg(config.register_url, config.headers_url, *client);
    ApiClient api(config.api_url, *client, clock);
    node_ = std::make_unique<NodeShared>(std::move(config), std::move(reg), std::move(api), store_,
                                         std::move(*db), clock);
    return *node_;
  }

  std::filesystem::path dir_;
  std::shared_ptr<FileIdentityStore> store_;
  std::unique_ptr<NodeShared> node_;
  std::atomic<std::uint64_t> clock_ms_{1'700'000'000'000};
};

}  // namespace orvanta::testing
