// Pairing: connecting the node with the user's account once.
//
// `begin_pairing` makes a fresh key, announces it to the node service in a signed pairing start,
// puts the pairing into the node's pending-pairing slot, shows it (state "pairing") and starts a
// poll task. The poll task asks the node service at the interval it named whether the user has
// confirmed; "connected" stores the identity and moves the node to "syncing", "expired" and
// "claimed" end the pairing with "not_connected". A task ends by itself as soon as its pairing
// leaves the slot: `cancel_pairing` and a newer `begin_pairing` wake it from its wait through the
// pairing's `left_slot`, without any handle to the task. A logout leaves the slot alone.
//
// Locks: the pending-pairing mutex and the status lock are each taken alone and briefly, the
// mutex always first; neither is held over a request, a wait or a store access. A connection
// takes the node's identity mutex before both and holds it over the identity's save.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "orvanta/detached_task.h"
#include "orvanta/node_state.h"
#include "orvanta/signing.h"

namespace orvanta {

// The shortest wait between two polls, whatever interval the node service names.
inline constexpr std::chrono::seconds kMinPollInterval{2};

// A poll task's wait between two polls: returns when the interval has passed or as soon as the
// stop token is stopped (the pairing left the pending slot), whichever comes first.
using PollWait = std::function<void(std::chrono::seconds interval, std::stop_token woken)>;

// The real wait: blocks the calling thread on a condition that only `woken` ends early. Any
// interval, up to the largest std::chrono::seconds, is waited in full.
void wait_for_poll(std::chrono::seconds interval, std::stop_token woken);

// What pairing needs from around the core. Copied into each poll task.
struct PairingEnv {
  // Opens a confirmation address in the user's browser (the shell's URL opener); called on the
  // thread of `begin_pairing`. Its outcome is not looked at. Empty: nothing is opened.
  std::function<void(const std::string& url)> open_url;
  // A key pair from a fresh seed of the system's random source; none when that source failed.
  std::function<std::optional<SigningKeyPair>()> new_keys = &SigningKeyPair::generate;
  // The poll task's wait between two polls, on the task's own thread.
  PollWait poll_wait = &wait_for_poll;
  // Starts the poll task.
  TaskSpawner spawn = &spawn_detached;
};

// The text returned when no fresh key could be made; no pairing starts then.
inline constexpr std::string_view kNoRandomSourceText = "Zufallsquelle nicht verfügbar";

// Starts a pairing under the cleaned `name` and returns what the user sees of it. Blocks for one
// node-service request. Every failure leaves the node exactly as it was (an earlier pending
// pairing included) and returns the text the page shows: the request's error text ("Netz: {}",
// "{status} {code}"), "Antwort unlesbar: {}" with the reader's text for an answer that is no
// pairing start, or kNoRandomSourceText. On success the address is opened through `env.open_url`
// only when it lies on the web site (`is_on_web_site`), and a poll task is started with `env`.
// Any thread.
std::expected<PairingInfo, std::string> begin_pairing(const std::shared_ptr<NodeShared>& node,
                                                      std::string_view name, const PairingEnv& env);

// The poll task of `pairing` (the task's own copy; its seed is wiped when the task ends): waits
// `poll_wait` (the answer's pollSeconds, at least kMinPollInterval, cut short when the pairing
// leaves the pending slot), ends once the pairing has left the pending slot, polls, and
// goes on until the service answers "connected", "expired" or "claimed" or a poll, its answer or
// the identity's save fails. Reports nothing. Blocks the calling thread for the whole pairing;
// `begin_pairing` runs it through `env.spawn`.
void poll_pairing(std::shared_ptr<NodeShared> node, PendingPairing pairing, PollWait poll_wait);

// Ends a pairing from the user's side: empties the pending slot (wiping its key), then clears the
// status's pairing and moves "pairing" to "not_connected"; any other state stays. A poll task
// waiting for that pairing wakes and ends; one whose poll is on its way ends when the answer is
// handled. Any thread.
void cancel_pairing(NodeShared& node);

}  // namespace orvanta
