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

// Whether there is a copy on disk to work with. A connection that SQLite opened only for reading
// is opened again first (`reopen_copy`), since it would stay so for good: a file that has become
// writable since is written from this sync on, without a restart. While the `RegisterDb` holds none
// (no fresh copy could be made after a damaged one was set aside), tries to make it now
// (`open_missing_copy`) and, once it is made, carries into it what the copy set aside still holds,
// as `take_over_damaged_copy` does. While it cannot be made, `last_error` says so again with the
// latest reason, and nothing is read or stored for the copy. Takes the database mutex, then the
// status lock. Engine thread, at each ledger's due sync.
bool have_copy(NodeShared& node);

// Reads the whole copy with SQLite's quick check, which notes damage on the connection for
// `replace_damaged_copy_if_any`; a check that cannot run for another reason is logged. Holds the
// database mutex for as long as the check reads: about 1.2 s for a copy of a million blocks per
// ledger in the page cache, several times that from a cold disk. Engine thread, once before its
// first pass, so that neither the start nor the window waits for it.
void check_whole_copy(NodeShared& node);

// When the connection has met damage: moves its file aside, goes on with a fresh copy (or with
// none, when none can be made), clears the copy's figures in the ledger rows (a "running" node
// shows "syncing" until the copy caught up again) and takes over from the damaged copy
// (`take_over_damaged_copy`). True when the file was set aside. Takes the database mutex, then the
// status lock. Engine thread.
bool replace_damaged_copy_if_any(NodeShared& node);

// After a damaged copy was set aside (at start, or by `replace_damaged_copy_if_any`): carries the
// operator key pins and alarm marks that read cleanly from the file set aside into the fresh copy
// (the log names what it leaves behind), and tells the person: a warning event naming the file it
// is kept as, and a log line with SQLite's text and the whole path. When no fresh copy could be
// made, the event and `last_error` say "Kopie beschädigt – beiseitegelegt als {file}, neue Kopie
// kann nicht angelegt werden: {reason}", and `have_copy` makes it later and carries then. Takes
// the database mutex, then the status lock; before the engine starts, or on the engine thread.
void take_over_damaged_copy(NodeShared& node, const DamagedCopy& damaged);

}  // namespace orvanta
