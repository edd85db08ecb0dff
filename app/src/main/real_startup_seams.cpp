/*
 * Supplies the production versions of the start-up hooks as lambdas without captures, so building
 * the struct creates no store, client or engine; each comes into being when its hook is called.
 */
#include "node_startup.h"
#include "orvanta/engine.h"

namespace orvanta {

NodeStartupSeams real_node_startup_seams() {
  return NodeStartupSeams{
      .make_keyring_store = [] { return std::make_shared<KeyringIdentityStore>(); },
      .make_http_client = [] { return http::HttpClient::create(http::ClientOptions{}); },
      .start_engine =
          [](std::shared_ptr<NodeShared> node, EngineStopReceiver stop) {
            return start_engine(std::move(node), std::move(stop));
          },
  };
}

}  // namespace orvanta
