// Opening a copy with its schema, shared by the roads that open one.
#pragma once

#include <string>
#include <utility>

#include "orvanta/register_db.h"

namespace orvanta::detail {

// `RegisterDb::open` followed by `apply_schema`; the first failure is the result.
inline DbResult<RegisterDb> open_with_schema(const std::string& path) {
  auto db = RegisterDb::open(path);
  if (!db) return db;
  if (auto schema = db->apply_schema(); !schema) return std::unexpected(std::move(schema.error()));
  return db;
}

}  // namespace orvanta::detail
