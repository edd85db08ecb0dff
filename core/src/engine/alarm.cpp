/*
 * Reports a ledger problem in the node's status, as a local event and as a signed request to the
 * node service. A database key made of ledger, height and kind, stored only once the service has
 * accepted the alarm, stops repeats; until then each call raises the event again.
 */
#include "orvanta/alarm.h"

#include <fmt/format.h>

namespace orvanta {

std::string cut_chars(const std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only; continuation bytes (10xxxxxx) belong to the character before.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested before the lead byte is counted, so no character is split: with max_chars 2, "aäb"
      // is cut at byte 3 and gives "aä".
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

void report_alarm(NodeShared& node, AlarmReport report) {
  {
    std::unique_lock lock(node.status_mutex);
    // Set ahead of the duplicate check, so an alarm already reported still marks its row.
    if (auto* row = node.status.ledger_row(report.ledger)) row->problem = report.kind;
  }

  const std::string key = fmt::format("alarm:{}:{}:{}", report.ledger, report.height, report.kind);
  {
    std::lock_guard lock(node.db_mutex);
    auto stored = node.db.meta_get(key);
    // A database error reads as "not reported": reporting twice beats never reporting.
    if (stored && stored->has_value()) return;
  }

  push_event(node, "alarm",
             fmt::format("{} #{}: {} ({})", report.ledger, report.height, report.text, report.kind));

  // Without an identity nothing is stored under the key, so a later call tries again.
  auto signer = load_signing_identity(*node.identity_store);
  if (!signer) return;

  // Signature and body must carry the same value, so it is drawn once.
  const std::uint64_t ts = node.api.next_ts();
  const std::string signed_text = alarm_signed_text(signer->identity().device_id, report.ledger,
                                                    report.height, report.kind, ts);
  json::Value body = json::Value::object();
  if (report.blocks) body["blocks"] = json::Value(*report.blocks);
  body["details"] = cut_chars(report.text, 500);
  body["height"] = report.height;
  body["kind"] = report.kind;
  body["ledger"] = report.ledger;
  body["sig"] = signer->sign_hex(signed_text);
  body["ts"] = ts;

  auto answer = send_backend_request(
      post_node(node.api, "alarm", signer->identity().node_token, std::move(body)));
  if (answer) {
    std::lock_guard lock(node.db_mutex);
    (void)node.db.meta_set(key, std::to_string(node.now()));
  } else {
    on_token_rejected(node, answer.error(), signer->identity());
  }
}

}  // namespace orvanta
