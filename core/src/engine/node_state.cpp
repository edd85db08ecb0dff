#include "orvanta/node_state.h"

#include <limits>
#include <random>

#include <sodium.h>

#include "orvanta/engine_log.h"

namespace orvanta {

LedgerStatus* NodeStatus::ledger_row(std::string_view ledger) {
  for (auto& row : ledgers) {
    if (row.ledger == ledger) return &row;
  }
  return nullptr;
}

NodeShared::NodeShared(NodeConfig config_in, RegisterClient register_client_in, ApiClient api_in,
                       std::shared_ptr<IdentityStore> identity_store_in, RegisterDb db_in,
                       ClockFn clock)
    : config(std::move(config_in)),
      register_client(std::move(register_client_in)),
      api(std::move(api_in)),
      identity_store(std::move(identity_store_in)),
      db(std::move(db_in)),
      clock_(clock ? std::move(clock) : ClockFn(&now_ms)) {
  for (const auto& ledger : config.ledgers)
    status.ledgers.push_back(LedgerStatus{.ledger = ledger});
}

void NodeShared::set_paused(bool on) {
  paused.store(on);
  std::unique_lock lock(status_mutex);
  if (on) {
    status.state = kStatePaused;
  } else if (status.state == kStatePaused) {
    // The store is read under the lock on purpose: the resume must not race a pairing or a
    // logout that changes the identity at the same moment.
    status.state = identity_store->load() ? kStateRunning : kStateNotConnected;
  }
}

void NodeShared::replace_pending_pairing(std::optional<PendingPairing> next) {
  std::lock_guard lock(pending_pairing_mutex);
  if (pending_pairing) pending_pairing->left_slot.request_stop();
  pending_pairing = std::move(next);
}

void push_event(NodeShared& node, std::string_view kind, std::string text) {
  engine_logger()->info("[{}] {}", kind, text);
  std::unique_lock lock(node.status_mutex);
  auto& events = node.status.events;
  events.insert(events.begin(), EventEntry{node.now(), std::string(kind), std::move(text)});
  if (events.size() > kMaxEvents) events.resize(kMaxEvents);
}

void set_last_error(NodeShared& node, std::string text) {
  std::unique_lock lock(node.status_mutex);
  node.status.last_error = std::move(text);
}

StatusSnapshot status_snapshot(const NodeShared& node) {
  std::shared_lock lock(node.status_mutex);
  return node.status;
}

bool is_stored_identity(const NodeShared& node, const Identity& identity) {
  const auto stored = node.identity_store->load();
  // The token is what the service refused, and a new pairing always brings a new one; the device
  // id guards against a service that hands out the same token text twice.
  return stored && stored->device_id == identity.device_id &&
         stored->node_token == identity.node_token;
}

bool update_status_if_current(NodeShared& node, const Identity& identity,
                              const std::function<void(NodeStatus&)>& apply) {
  std::lock_guard identity_lock(node.identity_mutex);
  if (!is_stored_identity(node, identity)) return false;
  std::unique_lock lock(node.status_mutex);
  apply(node.status);
  return true;
}

bool on_token_rejected(NodeShared& node, const BackendError& error, const Identity& rejected) {
  if (!is_token_rejected(error)) return false;
  {
    // Compare and delete in one step: a pairing that stores its identity meanwhile waits, and
    // its identity is never the one deleted here.
    std::lock_guard identity_lock(node.identity_mutex);
    if (!is_stored_identity(node, rejected)) return false;
    (void)node.identity_store->remove();
    std::unique_lock lock(node.status_mutex);
    node.status.state = kStateNotConnected;
    node.status.username.reset();
  }
  push_event(node, "warn", "Dieser Knoten ist nicht mehr verbunden – bitte neu verbinden");
  return true;
}

std::uint64_t draw_uniform(std::uint64_t max) {
  thread_local std::mt19937_64 generator = [] {
    std::seed_seq::result_type seed[8];
    randombytes_buf(seed, sizeof seed);
    std::seed_seq seq(std::begin(seed), std::end(seed));
    return std::mt19937_64(seq);
  }();
  return std::uniform_int_distribution<std::uint64_t>(0, max)(generator);
}

std::uint64_t jitter(std::uint64_t d) {
  const std::uint64_t r = draw_uniform(d / 2);
  // Past two thirds of the range d + r would wrap to a short interval; it stays at the largest.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return r > kMax - d ? kMax : d + r;
}

}  // namespace orvanta
