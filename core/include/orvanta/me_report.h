// The `me` report: the account's figures as the node service counts them, kept whole for the page.
#pragma once

#include "orvanta/node_state.h"

namespace orvanta {

// Sends the signed `me` request. An answer replaces the status's `me` whole, and its "username"
// member, when it is a text, becomes the status's user name; a failure changes nothing but drops
// the identity when the service rejected the token. An answer or a refusal that arrives when the
// identity it was asked with is no longer the stored one (a logout or a new pairing meanwhile)
// changes nothing. Does nothing without a usable identity.
//
// Runs on the engine thread; blocks for the network with no lock held.
void report_me(NodeShared& node);

}  // namespace orvanta
