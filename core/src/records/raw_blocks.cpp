/*
 * Reads a whole JSON text as one page of blocks, in a single pass and without building a Value
 * tree.
 */
#include <array>

#include "orvanta/json_record.h"
#include "orvanta/records.h"
#include "records/assign.h"

namespace orvanta {
namespace {

constexpr std::array<std::string_view, 1> kKeys = {"blocks"};
constexpr json::RecordShape kShape{"struct RawBlocks", "struct RawBlocks with 1 element", kKeys,
                                   0b1};

}  // namespace

// A page is read straight from the answer's bytes into its blocks.
std::expected<RawBlocks, std::string> RawBlocks::from_json(std::string_view text) {
  json::TextReader reader(text);
  RawBlocks page;
  const auto lookup = [](std::string_view key) -> std::optional<std::size_t> {
    if (key == "blocks") return 0;
    return std::nullopt;
  };
  // The index is ignored because lookup can only yield 0.
  auto read = json::read_record(reader, kShape, lookup, [&](std::size_t) {
    return records::assign(page.blocks, Block::list_from_json(reader));
  });
  if (!read) return std::unexpected(reader.format(read.error()));
  // The page is returned only if finish() also succeeds after the record; both errors are
  // formatted by the reader that met them.
  if (auto finished = reader.finish(); !finished) {
    return std::unexpected(reader.format(finished.error()));
  }
  return page;
}

}  // namespace orvanta
