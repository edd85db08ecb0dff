/*
 * Builds a PollAnswer from a parsed Value, using field_index to pick the conversion for each
 * member. Apart from the state, the members may be null, so a caller has to test them before use.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 4> kKeys = {"state", "deviceId", "nodeToken", "username"};
// Only bit 0 is set, for state, which has to be text.
constexpr json::RecordShape kShape{"struct PollAnswer", "struct PollAnswer with 4 elements", kKeys,
                                   0b0001};

}  // namespace

std::optional<std::size_t> PollAnswer::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

std::expected<PollAnswer, std::string> PollAnswer::from_value(const json::Value& value) {
  PollAnswer answer;
  auto read = json::read_value_record(
      value, kShape, &PollAnswer::field_index,
      [&](std::size_t index, const json::Value& member) -> std::expected<void, std::string> {
        switch (index) {
          case 0:
            return records::assign(answer.state, json::value_text(member));
          case 1:
            // Null gives an empty optional, but an empty string stays a present value, and a
            // number is an error.
            return records::assign(answer.device_id, json::value_optional_text(member));
          case 2:
            return records::assign(answer.node_token, json::value_optional_text(member));
          default:
            return records::assign(answer.username, json::value_optional_text(member));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return answer;
}

}  // namespace orvanta
