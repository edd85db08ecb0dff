/*
 * Keeps the wording of errors about JSON content in one place, with field names set in backticks.
 */
#include <fmt/format.h>

#include "orvanta/json_errors.h"

namespace orvanta::json {

std::string missing_field_text(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field_text(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

// `unexpected` arrives already worded, by describe for instance: integer `5`.
std::string invalid_type_text(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

// For a value of a fitting kind that is still not accepted, such as -5 where read_unsigned wants
// an unsigned integer.
std::string invalid_value_text(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace orvanta::json
