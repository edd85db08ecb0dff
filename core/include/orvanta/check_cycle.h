// The check cycle: the node's signed reports of its verified heads to the node service, and its
// answers to the service's challenges.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvanta/node_state.h"
#include "orvanta/records.h"
#include "orvanta/signing.h"

namespace orvanta {

// Reports each ledger row that is verified, free of problems and at most two heights behind the
// register, and answers every challenge that comes back. Returns the seconds until the next
// cycle: 10 when no identity is stored, the state is not "running" or the service rejected the
// token (of a check or of a challenge answer; the rows after it are not reported); otherwise the
// last `nextInSeconds` the service named (clamped to 30..600), else `check_interval_secs`. Failed
// check requests set `last_error`, except a refused token of an identity that is no longer the
// stored one (a logout or a new pairing during the cycle).
//
// Runs on the engine thread; blocks for the network. No lock is held across a request.
std::uint64_t run_check_cycle(NodeShared& node);

// Answers `challenge` with the digest of its nonce and the stored hashes of its heights, posted to
// "challenge/{id}"; the outcome reaches the user only as an event. True when the service refused
// the node token (the cycle ends then).
[[nodiscard]] bool answer_challenge(NodeShared& node, const SigningIdentity& signer,
                                    const Challenge& challenge);

// Lowercase hex SHA-256 over the bytes of `nonce_hex` followed by the bytes of each hash in
// order; none when the nonce or a hash is not hex of either case. Pure.
std::optional<std::string> challenge_digest(std::string_view nonce_hex,
                                            std::span<const std::string> hashes_hex);

}  // namespace orvanta
