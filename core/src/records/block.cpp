/*
 * Builds Block records from JSON in two ways: straight from a TextReader, for lists of blocks, or
 * from a Value already parsed. Both ways use one key table and shape, and the record readers turn
 * a key into an index through field_index and hand it to a callback that fills the matching field.
 * The nested header is left to Header, which offers the same two ways.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

// The position of a key here is the case number in both switches below, so a new or moved key
// means changing both.
constexpr std::array<std::string_view, 3> kKeys = {"header", "hash", "signature"};
// The mask has bit i for kKeys[i]; all three are set, as no field here has an optional reader.
constexpr json::RecordShape kShape{"struct Block", "struct Block with 3 elements", kKeys, 0b111};

json::TextResult<Block> block_from_json(json::TextReader& reader) {
  Block block;
  auto read = json::read_record(
      reader, kShape, &Block::field_index, [&](std::size_t index) -> json::TextResult<void> {
        switch (index) {
          case 0:
            return records::assign(block.header, Header::from_json(reader));
          case 1:
            return records::assign(block.hash, reader.read_text());
          // Stands for index 2, the last one field_index can return.
          default:
            return records::assign(block.signature, reader.read_text());
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return block;
}

}  // namespace

std::optional<std::size_t> Block::field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

json::TextResult<std::vector<Block>> Block::list_from_json(json::TextReader& reader) {
  const int c = reader.peek_token();
  // A negative token means the input ended, which is reported as such rather than as a wrong type.
  if (c != '[') {
    if (c < 0) return std::unexpected(reader.peek_error(json::kEofWhileParsingValue));
    return std::unexpected(reader.invalid_type(json::kExpectedSequence));
  }
  if (auto opened = reader.open(); !opened) return std::unexpected(std::move(opened.error()));
  std::vector<Block> blocks;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto block = block_from_json(reader);
    // One bad block fails the whole list; the blocks read before it are dropped.
    if (!block) return std::unexpected(std::move(block.error()));
    blocks.push_back(std::move(*block));
  }
  if (auto closed = reader.end_array(); !closed) return std::unexpected(std::move(closed.error()));
  return blocks;
}

std::expected<Block, std::string> Block::from_value(const json::Value& value) {
  Block block;
  auto read = json::read_value_record(
      value, kShape, &Block::field_index,
      [&](std::size_t index, const json::Value& member) -> std::expected<void, std::string> {
        switch (index) {
          case 0:
            return records::assign(block.header, Header::from_value(member));
          case 1:
            return records::assign(block.hash, json::value_text(member));
          default:
            return records::assign(block.signature, json::value_text(member));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return block;
}

}  // namespace orvanta
