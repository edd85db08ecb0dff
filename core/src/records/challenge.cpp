/*
 * Builds a Challenge from a parsed Value, where null stands for no challenge. read_value_record
 * maps keys to indices through field_index, and the callback converts each member and stores it;
 * the first failed conversion is returned as the error text.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 5> kKeys = {"id", "ledger", "from", "to", "nonce"};
// All five bits are set, matching the five non-optional conversions below.
constexpr json::RecordShape kShape{"struct Challenge", "struct Challenge with 5 elements", kKeys,
                                   0b1'1111};

}  // namespace

std::optional<std::size_t> Challenge::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

std::expected<std::optional<Challenge>, std::string> Challenge::from_value(
    const json::Value& value) {
  // Gives three outcomes: null is a success with no challenge, an object that fits gives one,
  // anything else is an error. CheckAnswer relies on this for its own optional member.
  if (value.is_null()) return std::nullopt;
  Challenge challenge;
  auto read = json::read_value_record(
      value, kShape, &Challenge::field_index,
      [&](std::size_t index, const json::Value& member) -> std::expected<void, std::string> {
        switch (index) {
          case 0:
            return records::assign(challenge.id, json::value_text(member));
          case 1:
            return records::assign(challenge.ledger, json::value_text(member));
          case 2:
            // A negative number such as -1 fails as an invalid value, and 1.5 as an invalid type.
            return records::assign(challenge.from, json::value_unsigned(member));
          case 3:
            return records::assign(challenge.to, json::value_unsigned(member));
          default:
            return records::assign(challenge.nonce, json::value_text(member));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return challenge;
}

}  // namespace orvanta
