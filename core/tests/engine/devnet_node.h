// Engine tests against the simulated network: a devnet on loopback, a node paired with it, and
// readers of what the node stored and showed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <devnet/devnet.h>

#include "devnet_identity.h"
#include "node_fixture.h"
#include "orvanta/register_db.h"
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

  // Blocks of `ledger` in the node's copy.
  std::uint64_t stored_blocks(std::string_view ledger) {
    std::lock_guard lock(node_->db_mutex);
    return static_cast<std::uint64_t>(node_->db.count_blocks(ledger).value());
  }

  // The stored mark of a block; none when the block is not stored.
  std::optional<bool> content_ok(std::string_view ledger, std::uint64_t height) {
    std::lock_guard lock(node_->db_mutex);
    auto query = node_->db.prepare("SELECT content_ok FROM blocks WHERE ledger=?1 AND height=?2",
                                   {ledger, height_param(height)});
    if (!query || !query->step().value()) return std::nullopt;
    return query->column_int64(0).value() == 1;
  }

  // The texts of the shown events of `kind`, newest first.
  std::vector<std::string> event_texts(std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& e : status_snapshot(*node_).events) {
      if (e.kind == kind) out.push_back(e.text);
    }
    return out;
  }

  std::unique_ptr<devnet::Devnet> net_;
};

}  // namespace orvanta::testing
