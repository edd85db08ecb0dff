#include "orvanta/identity_key_check.h"

#include "orvanta/signing.h"

namespace orvanta {

void note_identity_key(NodeShared& node, const Identity& identity) {
  // The very test that every signed request applies, so the two can never disagree.
  if (derive_signing_keys(identity.secret_key)) {
    node.told_unusable_key.reset();
    return;
  }
  auto told = std::pair(identity.device_id, identity.node_token);
  if (node.told_unusable_key == told) return;
  node.told_unusable_key = std::move(told);
  set_last_error(node, std::string(kUnusableKeyText));
  push_event(node, "warn", std::string(kUnusableKeyText));
}

}  // namespace orvanta
