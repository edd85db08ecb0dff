#include "orvanta/me_report.h"

#include "orvanta/signing.h"

namespace orvanta {

void report_me(NodeShared& node) {
  auto signer = load_signing_identity(*node.identity_store);
  if (!signer) return;
  const std::uint64_t ts = node.api.next_ts();
  json::Value body = json::Value::object();
  body["sig"] = signer->sign_hex(me_signed_text(signer->identity().device_id, ts));
  body["ts"] = ts;
  auto answer =
      send_backend_request(post_node(node.api, "me", signer->identity().node_token, body));
  if (!answer) {
    on_token_rejected(node, answer.error(), signer->identity());
    return;
  }
  // An answer that arrives after a logout or a new pairing describes an account the node no
  // longer belongs to; written now, it would bring the old name back.
  (void)update_status_if_current(node, signer->identity(), [&answer](NodeStatus& status) {
    if (answer->is_object()) {
      auto name = answer->find("username");
      if (name != answer->end() && name->is_string()) status.username = name->get<std::string>();
    }
    status.me = std::move(*answer);
  });
}

}  // namespace orvanta
