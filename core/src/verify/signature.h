// Strict Ed25519 signature test shared by the block checks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "orvanta/verify.h"

namespace orvanta {

// True when `signature` (R then S) is a valid Ed25519 signature by `key` over `message` in the
// strict form: S canonical (below the group order L), R and the key not of small order, R'
// = [S]B - [k]A compared byte for byte with R, no cofactor.
bool ed25519_verify_strict(std::span<const std::uint8_t, 64> signature, std::string_view message,
                           const OperatorKey& key);

}  // namespace orvanta
