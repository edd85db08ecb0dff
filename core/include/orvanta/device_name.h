// The name under which the node introduces its PC when it pairs.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

inline constexpr std::size_t kMaxDeviceNameChars = 60;

// Keeps, in order, the characters of `name` that are letters or digits in the Unicode sense
// (property Alphabetic, or general category Nd, Nl or No) or one of " ._'()-", stopping after
// kMaxDeviceNameChars kept characters; removes blanks at both ends; an empty result becomes "PC".
// Bytes that are not UTF-8 count as dropped characters. Pure; any thread.
std::string clean_device_name(std::string_view name);

}  // namespace orvanta
