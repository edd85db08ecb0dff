// The digest that a block's `hash` names.
#pragma once

#include <optional>
#include <string>

#include "orvanta/records.h"
#include "orvanta/verify.h"

namespace orvanta {

// Appends the header preimage: the seven fields v, ledger, height, prev, merkleRoot, txCount, ts,
// each length-prefixed. False when a field is too long for its 4-byte length.
bool append_header_preimage(std::string& out, const Header& header);

// SHA-256 of the header preimage; none when the preimage cannot be built.
std::optional<Digest> header_digest(const Header& header);

}  // namespace orvanta
