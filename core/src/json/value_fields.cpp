#include "orvanta/json_record.h"

namespace orvanta::json {

std::expected<std::string, std::string> value_text(const Value& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return std::unexpected(invalid_type_text(describe(value), kExpectedText));
}

std::expected<std::optional<std::string>, std::string> value_optional_text(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return value_text(value);
}

// A negative whole number is a value out of range; a positive one held as signed (a value built
// by code rather than parsed) is still a whole number and is taken.
std::expected<std::uint64_t, std::string> value_unsigned(const Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
    return std::unexpected(invalid_value_text(describe(value), kExpectedUnsigned));
  }
  return std::unexpected(invalid_type_text(describe(value), kExpectedUnsigned));
}

std::expected<std::optional<std::uint64_t>, std::string> value_optional_unsigned(
    const Value& value) {
  if (value.is_null()) return std::nullopt;
  return value_unsigned(value);
}

std::expected<bool, std::string> value_boolean(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type_text(describe(value), kExpectedBoolean));
}

}  // namespace orvanta::json
