// Hex text of bytes, two characters per byte, high half first. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Lowercase hex of `bytes`.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Decodes hex of either case. None when the length is odd or a character is not a hex digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Decodes hex of either case into exactly `out.size()` bytes. False (with `out` unspecified) when
// the text does not decode to that many bytes.
bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace orvanta
