// Ledger synchronisation: one step of bringing the local copy of a ledger up to the register.
#pragma once

#include <optional>
#include <string_view>

#include "orvanta/node_state.h"

namespace orvanta {

// Reads the register's statistics, pins and decodes the operator key, handles a shortened chain
// or a different head at the same height, then fetches up to `max_chunks_per_sync` header chunks
// and `max_pages_per_sync` pages, storing each only as a verified batch. Updates the ledger's
// status row and moves the node between "syncing" and "running".
//
// Returns true when the copy has caught up or the call ended on a failure or an alarm (come back
// after the sync interval), false when more blocks are waiting (come back soon). Runs on the
// engine thread; one call per ledger at a time.
bool sync_ledger(NodeShared& node, std::string_view ledger);

// The key text as the register sends it, decoded strictly (PEM, Base64, DER, curve point).
std::optional<OperatorKey> decode_operator_key(std::string_view text);

}  // namespace orvanta
