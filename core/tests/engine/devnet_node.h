// Engine tests against the simulated network: a devnet on loopback and a node paired with it.
#pragma once

#include <devnet/devnet.h>

#include "devnet_identity.h"
#include "node_fixture.h"
#include "orvanta/signing.h"

namespace orvanta::testing {

class DevnetNodeFixture : public NodeFixture {
 protected:
  // Starts a devnet with `length` blocks per ledger and builds a node paired with it. Addresses
  // the config already names (a test's own register, say) are kept.
  NodeShared& start(std::uint64_t length, NodeConfig config = {},
                    devnet::NodeServiceSettings service = {}) {
    net_ = std::make_unique<devnet::Devnet>(
        devnet::Options{.ledger_length = length, .service = std::move(service)});
    auto started = net_->start();
    EXPECT_TRUE(started.has_value());
    if (config.register_url.empty()) config.register_url = net_->register_url();
    if (config.headers_url.empty()) config.headers_url = net_->headers_url();
    if (config.api_url.empty()) config.api_url = net_->api_url();
    auto& node = make_node(std::move(config));
    pair();
    node.status.state = "syncing";
    return node;
  }

  // Registers a new device with the devnet and stores its identity.
  void pair() { store_devnet_identity(*net_, *store_); }

  // Endpoints the node asked the devnet for, in order.
  std::vector<devnet::RequestRecord> requests_to(devnet::Endpoint endpoint) const {
    std::vector<devnet::RequestRecord> out;
    for (auto& r : net_->requests()) {
      if (r.endpoint == endpoint) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<devnet::Devnet> net_;
};

}  // namespace orvanta::testing
