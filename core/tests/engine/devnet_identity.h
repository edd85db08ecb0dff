// A device the devnet knows, stored as the node's identity.
#pragma once

#include <string>

#include <devnet/devnet.h>
#include <gtest/gtest.h>

#include "orvanta/identity_store.h"
#include "orvanta/signing.h"

namespace orvanta::testing {

// Registers a new device (fresh key pair) with the devnet's node service and saves its identity,
// with the user name `username`, in `store`.
inline devnet::Device store_devnet_identity(devnet::Devnet& net, IdentityStore& store,
                                            const std::string& username = "mia") {
  auto keys = SigningKeyPair::generate();
  EXPECT_TRUE(keys.has_value());
  const auto device = net.service().add_device(keys->public_key(), username);
  EXPECT_TRUE(store
                  .save(Identity{.device_id = device.device_id,
                                 .node_token = device.node_token,
                                 .secret_key = keys->seed_hex(),
                                 .username = username})
                  .has_value());
  return device;
}

}  // namespace orvanta::testing
