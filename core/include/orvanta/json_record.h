// Reading a record on either road: the object form, the array form and the type error for
// anything else, with the field rules of the value road.
//
// A record is described by a `RecordShape`: its name for type errors ("struct Header"), its
// array-form text for length errors ("struct Header with 7 elements"), its keys in declaration
// order and which of them are required. The caller supplies the key lookup (key to field index,
// or none for a key the record does not define) and a function that reads field i at the reading
// point (text road) or from a member value (value road) into the record being built.
//
// Object form: members are read in the order met (text road) or in ascending key order (value
// road); undefined keys are passed over; a defined key met twice fails with "duplicate field"
// (text road only: a parsed value holds each key once); after the last member the first
// required field not met, in declaration order, fails with "missing field". Array form: element
// i holds field i; too few elements fail with "invalid length" and the array-form text; too many
// fail with "trailing comma" / "trailing characters" (text road) or "invalid length" with the
// whole length and "fewer elements in array" (value road).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvanta/json.h"
#include "orvanta/json_errors.h"
#include "orvanta/json_text.h"

namespace orvanta::json {

struct RecordShape {
  std::string_view name;
  std::string_view array_name;
  std::span<const std::string_view> keys;  // declaration order; at most 32
  std::uint32_t required = 0;              // bit i set: field i is required
};

// Text road. `lookup(std::string_view) -> std::optional<std::size_t>`,
// `read_field(std::size_t) -> TextResult<void>`.
template <class Lookup, class ReadField>
TextResult<void> read_record(TextReader& reader, const RecordShape& shape, Lookup&& lookup,
                             ReadField&& read_field) {
  const int c = reader.peek_token();
  if (c == '{') {
    if (auto opened = reader.open(); !opened) return opened;
    std::uint32_t seen = 0;
    bool first = true;
    for (;;) {
      auto key = reader.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::optional<std::size_t> index = lookup(**key);
      if (!index) {
        if (auto colon = reader.colon(); !colon) return colon;
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << *index;
      if (seen & bit) {
        return std::unexpected(reader.object_error(duplicate_field_text(shape.keys[*index])));
      }
      seen |= bit;
      if (auto colon = reader.colon(); !colon) return colon;
      if (auto field = read_field(*index); !field) return field;
    }
    if (const std::uint32_t missing = shape.required & ~seen; missing != 0) {
      const std::string_view key = shape.keys[static_cast<std::size_t>(std::countr_zero(missing))];
      return std::unexpected(reader.object_error(missing_field_text(key)));
    }
    return reader.end_object();
  }
  if (c == '[') {
    if (auto opened = reader.open(); !opened) return opened;
    bool first = true;
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        return std::unexpected(reader.array_error(invalid_length_text(i, shape.array_name)));
      }
      if (auto field = read_field(i); !field) return field;
    }
    return reader.end_array();
  }
  if (c < 0) return std::unexpected(reader.peek_error(kEofWhileParsingValue));
  return std::unexpected(reader.invalid_type(shape.name));
}

// Value road. `lookup(std::string_view) -> std::optional<std::size_t>`,
// `read_field(std::size_t, const Value&) -> std::expected<void, std::string>`.
template <class Lookup, class ReadField>
std::expected<void, std::string> read_value_record(const Value& value, const RecordShape& shape,
                                                   Lookup&& lookup, ReadField&& read_field) {
  if (value.is_object()) {
    std::uint32_t seen = 0;
    for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
      const std::optional<std::size_t> index = lookup(std::string_view(key));
      if (!index) continue;
      seen |= std::uint32_t{1} << *index;
      if (auto field = read_field(*index, member); !field) return field;
    }
    if (const std::uint32_t missing = shape.required & ~seen; missing != 0) {
      const std::string_view key = shape.keys[static_cast<std::size_t>(std::countr_zero(missing))];
      return std::unexpected(missing_field_text(key));
    }
    return {};
  }
  if (value.is_array()) {
    const auto& elements = value.get_ref<const Value::array_t&>();
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
      if (i >= elements.size()) {
        return std::unexpected(invalid_length_text(elements.size(), shape.array_name));
      }
      if (auto field = read_field(i, elements[i]); !field) return field;
    }
    if (elements.size() > shape.keys.size()) {
      return std::unexpected(invalid_length_text(elements.size(), kExpectedFewerElements));
    }
    return {};
  }
  return std::unexpected(invalid_type_text(describe(value), shape.name));
}

// Field rules of the value road.
std::expected<std::string, std::string> value_text(const Value& value);
std::expected<std::optional<std::string>, std::string> value_optional_text(const Value& value);
std::expected<std::uint64_t, std::string> value_unsigned(const Value& value);
std::expected<std::optional<std::uint64_t>, std::string> value_optional_unsigned(
    const Value& value);
std::expected<bool, std::string> value_boolean(const Value& value);

}  // namespace orvanta::json
