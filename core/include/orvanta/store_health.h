// What the node does when its local copy cannot be written or turns out damaged: it tells the
// person, and goes on by itself once the cause is gone.
#pragma once

#include <string_view>

#include "orvanta/node_state.h"
#include "orvanta/register_copy.h"

namespace orvanta {

// Takes the outcome of a batch store; call it without the database mutex. A failure sets
// `last_error` to "Kopie kann nicht gespeichert werden: {}" with the database's text; the first
// failure since start, or since a store that succeeded after failures, also logs a warning and
// adds a warning event with that text. A failure that shows damage is left to
// `replace_damaged_copy_if_any`. Any thread.
void note_store_outcome(NodeShared& node, const DbResult<void>& outcome);

// Whether a batch could be stored now (`RegisterDb::probe_write`), tried before any block is
// read for it; a failure is noted as by `note_store_outcome`. Takes the database mutex.
bool store_is_writable(NodeShared& node);

// Reads the whole copy with SQLite's quick check, which notes damage on the connection for
// `replace_damaged_copy_if_any`; a check that cannot run for another reason is logged. Holds the
// database mutex for as long as the check reads: about 1.2 s for a copy of a million blocks per
// ledger in the page cache, several times that from a cold disk. Engine thread, once before its
// first pass, so that neither the start nor the window waits for it.
void check_whole_copy(NodeShared& node);

// When the connection has met damage: moves its file aside, goes on with a fresh copy, clears the
// copy's figures in the ledger rows (a "running" node shows "syncing" until the copy caught up
// again) and tells the person. True when the copy was replaced. Takes the database mutex, then the
// status lock. Engine thread.
bool replace_damaged_copy_if_any(NodeShared& node);

// Tells the person that a damaged copy was set aside: a warning event naming the file it is kept
// as, and a log line with SQLite's text and the whole path.
void tell_damaged_copy(NodeShared& node, const DamagedCopy& damaged);

}  // namespace orvanta
