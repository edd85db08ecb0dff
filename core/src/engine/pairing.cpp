#include "orvanta/pairing.h"

#include <fmt/format.h>

#include "orvanta/api_client.h"
#include "orvanta/device_name.h"
#include "orvanta/engine_log.h"
#include "orvanta/web_site.h"

namespace orvanta {
namespace {

// The operating system named in the pairing start, as the node service expects it.
constexpr std::string_view kPairingOs = "windows";

json::Value pairing_start_body(std::string name, const SigningKeyPair& keys, std::uint64_t ts) {
  const std::string public_key = keys.public_key_hex();
  return json::Value{
      {"name", std::move(name)},
      {"os", kPairingOs},
      {"publicKey", public_key},
      {"sig", sign_hex(keys, pair_signed_text(public_key, ts))},
      {"ts", ts},
      {"version", ORVANTA_VERSION},
  };
}

PairingInfo info_of(const PairingStarted& answer) {
  return PairingInfo{.user_code = answer.user_code,
                     .verify_url = answer.verify_url,
                     .expires_at = answer.expires_at};
}

}  // namespace

std::expected<PairingInfo, std::string> begin_pairing(const std::shared_ptr<NodeShared>& node,
                                                      std::string_view name,
                                                      const PairingEnv& env) {
  std::string cleaned = clean_device_name(name);
  std::optional<SigningKeyPair> keys = env.new_keys();
  if (!keys) return std::unexpected(std::string(kNoRandomSourceText));

  const std::uint64_t ts = node->api.next_ts();
  auto answer = send_backend_request(
      pairing_start_request(node->api, pairing_start_body(cleaned, *keys, ts)));
  // On every failure below the new key goes out of scope here, and its seed with it.
  if (!answer) return std::unexpected(answer.error().text());
  auto started = PairingStarted::from_value(*answer);
  if (!started) return std::unexpected(ApiError::unreadable(std::move(started.error())).text());

  const PairingInfo info = info_of(*started);
  PendingPairing task_copy{.keys = *keys, .answer = *started};
  // The pairing replaced here (if any) is released with its seed, and its task wakes and ends.
  node->replace_pending_pairing(PendingPairing{
      .keys = std::move(*keys), .answer = std::move(*started), .left_slot = task_copy.left_slot});
  {
    std::unique_lock lock(node->status_mutex);
    node->status.state = kStatePairing;
    node->status.pairing = info;
  }
  if (env.open_url && is_on_web_site(info.verify_url)) env.open_url(info.verify_url);

  // The task gets the pairing it was started for, so that a second start arriving before this
  // task runs cannot hand both tasks the newer pairing.
  const bool started_task =
      env.spawn([node, pairing = std::move(task_copy), wait = env.poll_wait]() mutable {
        poll_pairing(std::move(node), std::move(pairing), std::move(wait));
      });
  if (!started_task) {
    // The pairing stays on show as waiting; the user cancels or starts again.
    engine_logger()->warn("pairing poll could not be started");
  }
  return info;
}

void cancel_pairing(NodeShared& node) {
  node.replace_pending_pairing(std::nullopt);
  std::unique_lock lock(node.status_mutex);
  node.status.pairing.reset();
  if (node.status.state == kStatePairing) node.status.state = kStateNotConnected;
}

}  // namespace orvanta
