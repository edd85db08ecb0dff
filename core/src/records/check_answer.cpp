/*
 * Builds a CheckAnswer from a parsed Value. Keys become indices through field_index, and the
 * callback picks the conversion for each index, handing the nested challenge to
 * Challenge::from_value. An error in any member, the nested one included, fails the whole answer.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 5> kKeys = {"accepted", "reason", "serverTip",
                                                   "nextInSeconds", "challenge"};
// Only bit 0 is set, for accepted, the one member whose conversion refuses null.
constexpr json::RecordShape kShape{"struct CheckAnswer", "struct CheckAnswer with 5 elements",
                                   kKeys, 0b0'0001};

}  // namespace

std::optional<std::size_t> CheckAnswer::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

std::expected<CheckAnswer, std::string> CheckAnswer::from_value(const json::Value& value) {
  CheckAnswer answer;
  auto read = json::read_value_record(
      value, kShape, &CheckAnswer::field_index,
      [&](std::size_t index, const json::Value& member) -> std::expected<void, std::string> {
        switch (index) {
          case 0:
            // Takes a JSON boolean only; the number 1 or the text "true" is a type error.
            return records::assign(answer.accepted, json::value_boolean(member));
          case 1:
            return records::assign(answer.reason, json::value_optional_text(member));
          case 2:
            return records::assign(answer.server_tip, json::value_optional_unsigned(member));
          case 3:
            return records::assign(answer.next_in_seconds, json::value_optional_unsigned(member));
          default:
            // Index 4. A null member leaves the answer without a challenge, but an object that
            // does not fit is an error and is not treated as absent.
            return records::assign(answer.challenge, Challenge::from_value(member));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return answer;
}

}  // namespace orvanta
