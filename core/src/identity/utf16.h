// Conversions between UTF-8 text and UTF-16 little-endian bytes for credential blobs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::utf16 {

// The UTF-16LE code units of `text` without a terminator; none when `text` is not valid UTF-8.
std::optional<std::vector<std::uint8_t>> encode_le(std::string_view text);

// The UTF-8 text of UTF-16LE `bytes`; none for an odd length or an unpaired surrogate.
std::optional<std::string> decode_le(std::span<const std::uint8_t> bytes);

}  // namespace orvanta::utf16
