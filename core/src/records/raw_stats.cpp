/*
 * Reads a small statistics record directly from JSON text. The lookup turns a key into an index,
 * the callback reads the value into the matching field, and finish() must succeed before the
 * result is returned.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 3> kKeys = {"hoehe", "kopf", "operatorPublicKey"};
// No bit is set in the mask, in line with the three optional reads below.
constexpr json::RecordShape kShape{"struct RawStats", "struct RawStats with 3 elements", kKeys, 0};

}  // namespace

std::expected<RawStats, std::string> RawStats::from_json(std::string_view text) {
  json::TextReader reader(text);
  RawStats stats;
  // Repeats the order of kKeys by hand, so the table, these numbers and the switch must change
  // together; "kopf" is 1 in all three.
  const auto lookup = [](std::string_view key) -> std::optional<std::size_t> {
    if (key == "hoehe") return 0;
    if (key == "kopf") return 1;
    if (key == "operatorPublicKey") return 2;
    return std::nullopt;
  };
  auto read =
      json::read_record(reader, kShape, lookup, [&](std::size_t index) -> json::TextResult<void> {
        switch (index) {
          case 0:
            return records::assign(stats.hoehe, reader.read_optional_unsigned());
          case 1:
            return records::assign(stats.kopf, reader.read_optional_text());
          default:
            return records::assign(stats.operator_public_key, reader.read_optional_text());
        }
      });
  if (!read) return std::unexpected(reader.format(read.error()));
  if (auto finished = reader.finish(); !finished) {
    return std::unexpected(reader.format(finished.error()));
  }
  return stats;
}

}  // namespace orvanta
