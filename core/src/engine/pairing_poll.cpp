#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <sodium.h>

#include "orvanta/api_client.h"
#include "orvanta/pairing.h"

namespace orvanta {
namespace {

std::chrono::seconds poll_interval(std::uint64_t poll_seconds) {
  // Clamped so that an absurd interval from the service cannot overflow the wait.
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto seconds = static_cast<std::int64_t>(std::min(poll_seconds, kLongest));
  return std::max(kMinPollInterval, std::chrono::seconds(seconds));
}

bool still_pending(NodeShared& node, const std::string& pairing_id) {
  std::lock_guard lock(node.pending_pairing_mutex);
  return node.pending_pairing && node.pending_pairing->answer.pairing_id == pairing_id;
}

void clear_pending(NodeShared& node) {
  std::lock_guard lock(node.pending_pairing_mutex);
  node.pending_pairing.reset();
}

// The service confirmed: store the identity, then show the connection. A failed save ends the
// task with the pairing left waiting (its node token is lost with this answer).
void connect(NodeShared& node, const SigningKeyPair& keys, PollAnswer answer) {
  Identity identity{.device_id = answer.device_id.value_or(""),
                    .node_token = answer.node_token.value_or(""),
                    .secret_key = keys.seed_hex(),
                    .username = answer.username};
  const bool saved = node.identity_store->save(identity).has_value();
  sodium_memzero(identity.secret_key.data(), identity.secret_key.size());
  if (!saved) return;

  // The pairing id is not compared again: the answer belongs to the pairing this task polled,
  // even if the user cancelled or started another one while it was on its way.
  clear_pending(node);
  {
    std::unique_lock lock(node.status_mutex);
    node.status.state = kStateSyncing;
    node.status.username = answer.username;
    node.status.pairing.reset();
  }
  push_event(node, "ok", fmt::format("Verbunden als @{}", answer.username.value_or("")));
}

void end_unconnected(NodeShared& node) {
  clear_pending(node);
  std::unique_lock lock(node.status_mutex);
  node.status.state = kStateNotConnected;
  node.status.pairing.reset();
}

}  // namespace

void poll_pairing(std::shared_ptr<NodeShared> node, PendingPairing pairing,
                  std::function<void(std::chrono::seconds)> poll_wait) {
  const PairingStarted& started = pairing.answer;
  const std::chrono::seconds interval = poll_interval(started.poll_seconds);
  for (;;) {
    poll_wait(interval);
    if (!still_pending(*node, started.pairing_id)) return;

    auto value = send_backend_request(
        pairing_poll_request(node->api, started.pairing_id, started.poll_token));
    if (!value) return;
    auto answer = PollAnswer::from_value(*value);
    if (!answer) return;

    if (answer->state == "connected") {
      connect(*node, pairing.keys, std::move(*answer));
      return;
    }
    if (answer->state == "expired" || answer->state == "claimed") {
      end_unconnected(*node);
      return;
    }
  }
}

}  // namespace orvanta
