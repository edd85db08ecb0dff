// Moving a reader's result into the field of the record being built.
#pragma once

#include <expected>
#include <utility>

namespace orvanta::records {

// Stores the value of `result` in `field`, or passes its error on.
template <class Field, class T, class E>
std::expected<void, E> assign(Field& field, std::expected<T, E>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

}  // namespace orvanta::records
