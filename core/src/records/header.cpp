/*
 * Builds a Header from a TextReader or from a parsed Value. Both ways share the key table, the
 * shape and field(), which turns an index into the string to fill, so they differ only in how the
 * text of a member is obtained.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 7> kKeys = {"v",          "ledger",  "height", "prev",
                                                   "merkleRoot", "txCount", "ts"};
// Seven keys, seven set bits: all the fields are read as plain, non-optional text.
constexpr json::RecordShape kShape{"struct Header", "struct Header with 7 elements", kKeys,
                                   0b111'1111};

// Returns a reference into header, which must outlive its use. The cases follow the order of
// kKeys; "merkleRoot" is index 4 and so fills merkle_root.
std::string& field(Header& header, std::size_t index) {
  switch (index) {
    case 0:
      return header.v;
    case 1:
      return header.ledger;
    case 2:
      return header.height;
    case 3:
      return header.prev;
    case 4:
      return header.merkle_root;
    case 5:
      return header.tx_count;
    default:
      return header.ts;
  }
}

}  // namespace

std::optional<std::size_t> Header::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

json::TextResult<Header> Header::from_json(json::TextReader& reader) {
  Header header;
  auto read = json::read_record(reader, kShape, &Header::field_index, [&](std::size_t index) {
    return records::assign(field(header, index), reader.read_text());
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return header;
}

std::expected<Header, std::string> Header::from_value(const json::Value& value) {
  Header header;
  auto read = json::read_value_record(
      value, kShape, &Header::field_index, [&](std::size_t index, const json::Value& member) {
        // Height and txCount are text like the rest, so a JSON number such as 7 is refused where
        // "7" is taken.
        return records::assign(field(header, index), json::value_text(member));
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return header;
}

}  // namespace orvanta
