#include "orvanta/logout.h"

#include "orvanta/api_client.h"

namespace orvanta {
namespace {

void send_farewell(NodeShared& node, const SigningIdentity& signer) {
  const std::uint64_t ts = node.api.next_ts();
  json::Value body{{"sig", signer.sign_hex(logout_signed_text(signer.identity().device_id, ts))},
                   {"ts", ts}};
  // The answer changes nothing: the identity goes either way, and a refused token needs no
  // warning when the node is leaving anyway.
  (void)send_backend_request(
      post_node(node.api, "logout", signer.identity().node_token, std::move(body)));
}

}  // namespace

void logout(NodeShared& node) {
  if (auto signer = load_signing_identity(*node.identity_store)) send_farewell(node, *signer);
  std::lock_guard identity_lock(node.identity_mutex);
  (void)node.identity_store->remove();
  std::unique_lock lock(node.status_mutex);
  node.status.state = kStateNotConnected;
  node.status.username.reset();
  node.status.me.reset();
}

}  // namespace orvanta
