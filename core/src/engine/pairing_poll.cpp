#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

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

// The service confirmed: store the identity, then show the connection. A failed save ends the
// task with the pairing left waiting (its node token is lost with this answer).
void connect(NodeShared& node, const SigningKeyPair& keys, PollAnswer answer) {
  Identity identity{.device_id = answer.device_id.value_or(""),
                    .node_token = answer.node_token.value_or(""),
                    .secret_key = keys.seed_hex(),
                    .username = answer.username};
  // Held until the status shows the connection, so that a refusal of an older identity's token
  // either comes before the save or finds this identity stored and leaves it alone.
  std::lock_guard identity_lock(node.identity_mutex);
  const bool saved = node.identity_store->save(identity).has_value();
  sodium_memzero(identity.secret_key.data(), identity.secret_key.size());
  if (!saved) return;

  // The pairing id is not compared again: the answer belongs to the pairing this task polled,
  // even if the user cancelled or started another one while it was on its way.
  node.replace_pending_pairing(std::nullopt);
  {
    std::unique_lock lock(node.status_mutex);
    node.status.state = kStateSyncing;
    node.status.username = answer.username;
    node.status.pairing.reset();
  }
  push_event(node, "ok", fmt::format("Verbunden als @{}", answer.username.value_or("")));
}

void end_unconnected(NodeShared& node) {
  node.replace_pending_pairing(std::nullopt);
  std::unique_lock lock(node.status_mutex);
  node.status.state = kStateNotConnected;
  node.status.pairing.reset();
}

}  // namespace

void wait_for_poll(std::chrono::seconds interval, std::stop_token woken) {
  // In steps, so that no deadline is ever computed beyond what the steady clock can hold.
  constexpr std::chrono::seconds kLongestStep = std::chrono::hours(24);
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  while (interval.count() > 0 && !woken.stop_requested()) {
    const auto step = std::min(interval, kLongestStep);
    (void)never_notified.wait_for(lock, woken, step, [] { return false; });
    interval -= step;
  }
}

void poll_pairing(std::shared_ptr<NodeShared> node, PendingPairing pairing, PollWait poll_wait) {
  const PairingStarted& started = pairing.answer;
  const std::chrono::seconds interval = poll_interval(started.poll_seconds);
  const std::stop_token left_slot = pairing.left_slot.get_token();
  for (;;) {
    poll_wait(interval, left_slot);
    // Every way out of the pending slot stops `left_slot`.
    if (left_slot.stop_requested()) return;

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
