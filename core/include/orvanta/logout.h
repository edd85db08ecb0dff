// Logout: the node leaves the user's account.
#pragma once

#include "orvanta/node_state.h"

namespace orvanta {

// Sends the signed farewell with the stored identity (none is sent when nothing is stored or the
// stored key is unusable), then deletes the identity whatever the node service answered, and
// shows "not_connected" without user name and `me`. Every failure is absorbed. The pending
// pairing, the paused flag, the last error, the ledger rows and the event log stay as they are.
// Blocks for the request (up to the client's time-out); holds no lock meanwhile. Any thread.
void logout(NodeShared& node);

}  // namespace orvanta
