// Reading the operator's public key as the register's statistics carry it: a PEM document
// ("PUBLIC KEY", strict textual encoding) holding exactly one DER SubjectPublicKeyInfo for
// id-Ed25519 without parameters. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta {

// Returns the 32 key bytes, or none when the text is not exactly such a document. Text before the
// begin line is allowed but for a NUL byte and for a boundary line of another label (so a private
// key followed by a public key is refused). `pem` is taken as given; callers remove surrounding
// white space first. Whether the bytes are a curve point is
// the caller's test.
std::optional<std::array<std::uint8_t, 32>> decode_operator_key_text(std::string_view pem);

}  // namespace orvanta
