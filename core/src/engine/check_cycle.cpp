/*
 * Reports the verified tip of each reportable ledger to the backend, signed by the device, and
 * answers the challenges that come back. One signing identity, loaded at the start, serves the
 * whole cycle, so a refused token ends it at once, while another failed report costs just its own
 * ledger. The result is the number of seconds to wait before the next cycle.
 */
#include "orvanta/check_cycle.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "engine/challenge_run.h"

namespace orvanta {
namespace {

constexpr std::uint64_t kRetrySecs = 10;
// Bounds for a wait named by the service: 5 becomes 30 and 3600 becomes 600. The configured
// interval is used as it is.
constexpr std::uint64_t kMinNextSecs = 30;
constexpr std::uint64_t kMaxNextSecs = 600;

// Reported only when verified, free of findings, and close enough to the register's head that the
// service can judge it.
bool is_reportable(const LedgerStatus& row) {
  if (row.problem || !row.verified_hash || !row.verified_tip) return false;
  // With no register tip known there is nothing to compare, so the row passes. Otherwise a
  // verified tip of 100 passes up to a register tip of 102 and fails at 103.
  if (!row.register_tip) return true;
  // Written without the sum so that a tip near 2^64 cannot wrap.
  return *row.register_tip <= *row.verified_tip || *row.register_tip - *row.verified_tip <= 2;
}

// Looks the row up by name because the cycle walks a snapshot, and writes the live status under
// its mutex, which the caller must not hold already. A ledger without a row is skipped.
void record_report(NodeShared& node, std::string_view ledger, bool accepted) {
  std::unique_lock lock(node.status_mutex);
  if (auto* row = node.status.ledger_row(ledger)) {
    row->last_report_ok = accepted;
    row->last_report_at = node.now();
  }
}

// Requires a row that passed is_reportable: the verified hash and tip are dereferenced without a
// test.
std::expected<CheckAnswer, BackendError> send_check(NodeShared& node, const SigningIdentity& signer,
                                                    const LedgerStatus& row) {
  // The same value goes into the signed text and the body; two separate calls could give a
  // signature that does not fit the `ts` sent.
  const std::uint64_t ts = node.api.next_ts();
  json::Value body = json::Value::object();
  body["headHash"] = *row.verified_hash;
  body["height"] = *row.verified_tip;
  body["ledger"] = row.ledger;
  body["sig"] = signer.sign_hex(check_signed_text(signer.identity().device_id, row.ledger,
                                                  *row.verified_tip, *row.verified_hash, ts));
  body["ts"] = ts;
  auto answer =
      send_backend_request(post_node(node.api, "check", signer.identity().node_token, body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A reply that cannot be read becomes a transport error, so the cycle handles it like a request
  // that failed.
  auto read = CheckAnswer::from_value(*answer);
  if (!read) return std::unexpected(BackendError::transport(ApiError::unreadable(read.error())));
  return std::move(*read);
}

}  // namespace

// Gives the same digest for hashes already in memory. Their order counts, and one value that is
// not hex voids the whole result.
std::optional<std::string> challenge_digest(std::string_view nonce_hex,
                                            std::span<const std::string> hashes_hex) {
  detail::ChallengeHasher hasher;
  if (!hasher.start(nonce_hex)) return std::nullopt;
  for (const auto& hash : hashes_hex) {
    if (!hasher.add(hash)) return std::nullopt;
  }
  return hasher.finish();
}

// True means that the token was refused and the cycle must stop. False covers the rest: a correct
// answer, one not accepted, a failed request and a range that cannot be digested.
bool answer_challenge(NodeShared& node, const SigningIdentity& signer, const Challenge& challenge) {
  std::expected<std::string, detail::RunFailure> result;
  {
    // The lock covers the digest alone and is released before the request, so a slow network does
    // not keep others from the database.
    std::lock_guard lock(node.db_mutex);
    result = detail::digest_stored_run(node.db, challenge);
  }
  if (!result) {
    if (result.error() == detail::RunFailure::kIncomplete) {
      push_event(node, "warn", "Stichprobe nicht beantwortbar (Kopie noch unvollständig)");
    }
    return false;
  }

  const std::uint64_t ts = node.api.next_ts();
  json::Value body = json::Value::object();
  body["result"] = *result;
  body["sig"] =
      signer.sign_hex(answer_signed_text(signer.identity().device_id, challenge.id, *result, ts));
  body["ts"] = ts;
  auto answer = send_backend_request(post_node(node.api, challenge_path(challenge.id),
                                               signer.identity().node_token, std::move(body)));
  if (!answer) {
    on_token_rejected(node, answer.error(), signer.identity());
    // A refused token is dead for the rest of the cycle as well, whoever is stored by now.
    return is_token_rejected(answer.error());
  }
  // Nothing but a boolean true counts as accepted; a missing `ok`, a 1 or the string "true" ends
  // in the warning.
  const auto ok = answer->is_object() ? answer->find("ok") : answer->end();
  if (answer->is_object() && ok != answer->end() && ok->is_boolean() && ok->get<bool>()) {
    push_event(node, "ok",
               fmt::format("Stichprobe {} #{}–#{} richtig beantwortet", challenge.ledger,
                           challenge.from, challenge.to));
  } else {
    push_event(node, "warn", "Stichprobe nicht anerkannt");
  }
  return false;
}

std::uint64_t run_check_cycle(NodeShared& node) {
  auto signer = load_signing_identity(*node.identity_store);
  if (!signer) return kRetrySecs;
  if (status_snapshot(node).state != kStateRunning) return kRetrySecs;

  // Replaced by each answer that names a wait, so the last such ledger decides.
  std::uint64_t secs = node.config.check_interval_secs;
  for (const LedgerStatus& row : status_snapshot(node).ledgers) {
    if (!is_reportable(row)) continue;
    auto answer = send_check(node, *signer, row);
    if (!answer) {
      const BackendError& error = answer.error();
      // Other errors may concern this one ledger, so the next still gets its turn.
      if (!is_token_rejected(error)) {
        set_last_error(node, error.text());
        continue;
      }
      // The token of an identity that a logout or a new pairing has replaced meanwhile is
      // expected to be refused: that is no error of the node as it stands now.
      (void)update_status_if_current(node, signer->identity(), [&error](NodeStatus& status) {
        status.last_error = error.text();
      });
      on_token_rejected(node, error, signer->identity());
      return kRetrySecs;
    }
    if (answer->next_in_seconds) {
      secs = std::clamp(*answer->next_in_seconds, kMinNextSecs, kMaxNextSecs);
    }
    record_report(node, row.ledger, answer->accepted);
    if (!answer->accepted && answer->reason == "hash_mismatch") {
      push_event(node, "warn",
                 fmt::format("{}: Belmora kennt Block #{} anders – wird geprüft", row.ledger,
                             *row.verified_tip));
    }
    // answer_challenge has already handled the refused token, so leaving the cycle is all that
    // remains.
    if (answer->challenge && answer_challenge(node, *signer, *answer->challenge)) {
      return kRetrySecs;
    }
  }
  return secs;
}

}  // namespace orvanta
