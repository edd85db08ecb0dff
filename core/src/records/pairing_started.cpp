/*
 * Builds a PairingStarted from a parsed Value. read_value_record looks up each key's index through
 * field_index and passes the member to the callback, which converts and stores it. The result is
 * returned only when the whole record was read without an error.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

// The order sets the case numbers in from_value: "pollToken" is index 2 and fills poll_token.
// Moving a key without its case would put text into the wrong field.
constexpr std::array<std::string_view, 6> kKeys = {"pairingId", "userCode",  "pollToken",
                                                   "verifyUrl", "expiresAt", "pollSeconds"};
constexpr json::RecordShape kShape{"struct PairingStarted", "struct PairingStarted with 6 elements",
                                   kKeys, 0b11'1111};

}  // namespace

std::optional<std::size_t> PairingStarted::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

std::expected<PairingStarted, std::string> PairingStarted::from_value(const json::Value& value) {
  PairingStarted started;
  auto read = json::read_value_record(
      value, kShape, &PairingStarted::field_index,
      [&](std::size_t index, const json::Value& member) -> std::expected<void, std::string> {
        switch (index) {
          case 0:
            return records::assign(started.pairing_id, json::value_text(member));
          case 1:
            return records::assign(started.user_code, json::value_text(member));
          case 2:
            return records::assign(started.poll_token, json::value_text(member));
          case 3:
            return records::assign(started.verify_url, json::value_text(member));
          case 4:
            // Kept as the text received; its format is not checked here.
            return records::assign(started.expires_at, json::value_text(member));
          default:
            // Index 5, the only number in the record: zero is accepted, while a negative number or
            // a quoted one is an error.
            return records::assign(started.poll_seconds, json::value_unsigned(member));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return started;
}

}  // namespace orvanta
