// The stored identity's secret key as the engine sees it on each pass.
#pragma once

#include <string_view>

#include "orvanta/identity.h"
#include "orvanta/node_state.h"

namespace orvanta {

inline constexpr std::string_view kUnusableKeyText =
    "Der Schl\u00fcssel dieses Knotens ist unbrauchbar \u2013 bitte neu verbinden";

// An identity whose `secret_key` derives no key pair signs nothing: the node syncs but never
// reports or answers. This says so once per stored identity (told again only after a usable key
// has been seen, or for another device id or token): `last_error` and a warning event, which the
// log carries too. A usable key says nothing. Engine thread only.
void note_identity_key(NodeShared& node, const Identity& identity);

}  // namespace orvanta
