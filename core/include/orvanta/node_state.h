// The node's one shared object and the status the window shows.
//
// `NodeShared` is built once at start-up and shared (std::shared_ptr) by the engine thread, the
// pairing and command threads and the shell. Each member has its own guard, named beside it;
// callers take one guard at a time and never hold one across network I/O. The status lock is not
// re-entrant: `push_event`, `status_snapshot` and `on_token_rejected` take it themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanta/api_client.h"
#include "orvanta/clock.h"
#include "orvanta/identity_store.h"
#include "orvanta/json.h"
#include "orvanta/records.h"
#include "orvanta/register_client.h"
#include "orvanta/register_db.h"
#include "orvanta/signing.h"
#include "orvanta/verify.h"

namespace orvanta {

struct NodeConfig {
  std::string register_url;
  std::string headers_url;
  std::string api_url;
  std::vector<std::string> ledgers = {"cold:zor", "cold:zoc"};
  std::uint64_t sync_interval_secs = 90;
  std::uint64_t max_pages_per_sync = 10;
  std::uint64_t max_chunks_per_sync = 4;
  std::uint64_t content_checks_per_sync = 3;
  std::uint64_t content_depth = 20;
  std::uint64_t spot_check_interval_secs = 900;
  std::uint64_t check_interval_secs = 60;
};

struct LedgerStatus {
  std::string ledger;
  std::optional<std::uint64_t> register_tip;
  std::optional<std::uint64_t> verified_tip;
  std::optional<std::string> verified_hash;
  std::uint64_t blocks = 0;
  std::uint64_t content_checked = 0;
  std::optional<std::string> problem;
  std::optional<bool> last_report_ok;
  std::optional<std::uint64_t> last_report_at;

  friend bool operator==(const LedgerStatus&, const LedgerStatus&) = default;
};

struct EventEntry {
  std::uint64_t at = 0;
  std::string kind;  // "ok", "warn" or "alarm"
  std::string text;

  friend bool operator==(const EventEntry&, const EventEntry&) = default;
};

struct PairingInfo {
  std::string user_code;
  std::string verify_url;
  std::string expires_at;

  friend bool operator==(const PairingInfo&, const PairingInfo&) = default;
};

inline constexpr std::string_view kStateNotConnected = "not_connected";
inline constexpr std::string_view kStatePairing = "pairing";
inline constexpr std::string_view kStateSyncing = "syncing";
inline constexpr std::string_view kStateRunning = "running";
inline constexpr std::string_view kStatePaused = "paused";

inline constexpr std::size_t kMaxEvents = 50;

struct NodeStatus {
  std::string state{kStateNotConnected};
  std::optional<std::string> username;
  std::vector<LedgerStatus> ledgers;
  std::optional<json::Value> me;
  std::vector<EventEntry> events;  // newest first, at most kMaxEvents
  std::optional<std::string> last_error;
  std::optional<PairingInfo> pairing;

  // The first row of `ledger`, or null.
  LedgerStatus* ledger_row(std::string_view ledger);
};

// A plain copy of the status; shares nothing with it.
using StatusSnapshot = NodeStatus;

// Decoded operator keys per ledger; filled once per ledger and process run, never replaced.
using OperatorKeyCache = std::map<std::string, OperatorKey, std::less<>>;

struct PendingPairing {
  SigningKeyPair keys;
  PairingStarted answer;
  // Stopped when this pairing leaves the pending slot (cancelled, replaced by a newer one, or
  // ended by its poll task). The poll task's copy shares it and wakes on it, so that the task's
  // copy of the seed goes at once and not only when the service's interval has passed.
  std::stop_source left_slot;
};

struct NodeShared {
  NodeShared(NodeConfig config, RegisterClient register_client, ApiClient api,
             std::shared_ptr<IdentityStore> identity_store, RegisterDb db, ClockFn clock = nullptr);

  const NodeConfig config;
  const RegisterClient register_client;
  ApiClient api;  // last_ts is atomic; the rest read-only
  const std::shared_ptr<IdentityStore> identity_store;

  std::mutex db_mutex;
  RegisterDb db;  // guarded by db_mutex
  // The damaged copy set aside whose pins and alarm marks go into the fresh copy once it can be
  // made, while `db` holds none; guarded by db_mutex.
  std::optional<std::string> carry_from;

  mutable std::shared_mutex status_mutex;
  NodeStatus status;  // guarded by status_mutex

  // Serialises every change of the stored identity (a pairing's save, a logout's or a rejected
  // token's delete) with the status change that goes with it, and a check that an identity is
  // still the stored one with the status write that depends on it. Taken before the
  // pending-pairing mutex and the status lock; held over store access, never over network I/O.
  std::mutex identity_mutex;

  std::mutex pending_pairing_mutex;
  std::optional<PendingPairing> pending_pairing;  // guarded by pending_pairing_mutex

  std::mutex operator_keys_mutex;
  OperatorKeyCache operator_keys;  // guarded by operator_keys_mutex

  std::atomic<bool> paused{false};

  // Device id and node token of the stored identity whose unusable secret key was last told
  // (`note_identity_key`); engine thread only.
  std::optional<std::pair<std::string, std::string>> told_unusable_key;
  // Set while batches fail to store, once the person was told; a batch that stores clears it.
  std::atomic<bool> store_failing{false};

  // Unix milliseconds from the injected clock (the wall clock unless a test set one).
  std::uint64_t now() const { return clock_(); }

  // Pause or resume: stores the flag first, then moves the state text ("paused"; on resume
  // "running" or "not_connected" depending on a stored identity, read under the status lock).
  void set_paused(bool on);

  // Puts `next` into the pending slot (none empties it) and stops the `left_slot` of the pairing
  // it held, which wakes that pairing's poll task. Takes the pending-pairing mutex; the released
  // pairing's seed is wiped.
  void replace_pending_pairing(std::optional<PendingPairing> next);

 private:
  ClockFn clock_;
};

// Logs "[kind] text" at info under "orvanta_core::engine" and puts the entry at the front of the
// event log, keeping the newest kMaxEvents.
void push_event(NodeShared& node, std::string_view kind, std::string text);

// Replaces the status's last error with `text`.
void set_last_error(NodeShared& node, std::string text);

StatusSnapshot status_snapshot(const NodeShared& node);

// True when `identity` is the one the store holds now: the same device id and node token.
bool is_stored_identity(const NodeShared& node, const Identity& identity);

// Runs `apply` on the status, with the write lock held, only while `identity` is still the stored
// one, so that an answer to a request made with an identity that a logout or a new pairing has
// since replaced changes nothing. True when it ran.
bool update_status_if_current(NodeShared& node, const Identity& identity,
                              const std::function<void(NodeStatus&)>& apply);

// For a node-service refusal of the token of `rejected`, the identity the request was made with:
// delete the identity, show "not_connected" and warn, but only while `rejected` is still the
// stored one. A token refused after a logout or a new pairing belongs to an identity that is
// already gone, so it changes nothing. Any other error changes nothing either. True when the
// identity was dropped.
bool on_token_rejected(NodeShared& node, const BackendError& error, const Identity& rejected);

// A whole number drawn uniformly (without bias) from 0 to `max`, both included, from a
// thread-local generator seeded from the operating system's random source.
std::uint64_t draw_uniform(std::uint64_t max);

// d plus `draw_uniform` (d / 2); a sum beyond 2^64 - 1 gives 2^64 - 1.
std::uint64_t jitter(std::uint64_t d);

}  // namespace orvanta
