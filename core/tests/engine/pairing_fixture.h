// A node without identity, shared the way the pairing tasks share it, against a devnet (or any
// node-service address), with joinable pairing tasks and a URL opener that only records.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <devnet/devnet.h>

#include "node_fixture.h"
#include "orvanta/pairing.h"
#include "test_tasks.h"

namespace orvanta::testing {

class PairingFixture : public NodeFixture {
 protected:
  void TearDown() override {
    // Empty the slot first, so that every task still polling ends at its next wake-up.
    if (node) cancel_pairing(*node);
    tasks_.finish();
    node.reset();
    NodeFixture::TearDown();
  }

  // A devnet with one block per ledger whose node service runs with `settings`, and the node.
  NodeShared& start(devnet::NodeServiceSettings settings = {}) {
    net_ = std::make_unique<devnet::Devnet>(
        devnet::Options{.ledger_length = 1, .service = std::move(settings)});
    auto started = net_->start();
    EXPECT_TRUE(started.has_value()) << started.error();
    return start_with_api(net_->api_url());
  }

  // The node with its node service at `api_url`.
  NodeShared& start_with_api(std::string api_url) {
    NodeConfig config;
    config.api_url = std::move(api_url);
    make_node(std::move(config));
    node = std::move(node_);
    return *node;
  }

  PairingEnv env() {
    return PairingEnv{.open_url = [this](const std::string& url) { record_opened(url); },
                      .poll_wait = tasks_.poll_wait(),
                      .spawn = tasks_.spawner()};
  }

  void record_opened(const std::string& url) {
    std::lock_guard lock(opened_mutex_);
    opened_.push_back(url);
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }

  std::optional<std::string> pending_id() {
    std::lock_guard lock(node->pending_pairing_mutex);
    if (!node->pending_pairing) return std::nullopt;
    return node->pending_pairing->answer.pairing_id;
  }

  // Polls the devnet answered for `pairing_id`.
  std::size_t polls_of(const std::string& pairing_id) const {
    std::size_t count = 0;
    for (const auto& r : net_->requests()) {
      if (r.endpoint == devnet::Endpoint::kPairingPoll && r.path.ends_with("/" + pairing_id)) {
        ++count;
      }
    }
    return count;
  }

  std::size_t requests_to(devnet::Endpoint endpoint) const {
    std::size_t count = 0;
    for (const auto& r : net_->requests()) count += r.endpoint == endpoint ? 1 : 0;
    return count;
  }

  std::unique_ptr<devnet::Devnet> net_;
  std::shared_ptr<NodeShared> node;
  TestTasks tasks_;

 private:
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
};

}  // namespace orvanta::testing
