/*
 * Splits the text of one chunk of comma-separated rows into blocks, in the order of the lines.
 * Fields are copied as they stand, neither unquoted nor checked, so a block from here is not yet
 * verified. A line with the wrong number of fields fails the whole chunk instead of giving a
 * shorter list.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "orvanta/register_client.h"
#include "orvanta/white_space.h"

namespace orvanta {

std::expected<std::vector<Block>, ApiError> parse_header_chunk(std::string_view text,
                                                               std::string_view ledger,
                                                               std::size_t max_rows) {
  std::vector<Block> blocks;
  // Capped, so that a huge `max_rows` does not reserve memory for rows that may not come.
  blocks.reserve(std::min(max_rows, kChunkRows));
  std::size_t line_number = 0;
  while (!text.empty()) {
    std::string_view line;
    if (const auto lf = text.find('\n'); lf != std::string_view::npos) {
      line = text.substr(0, lf);
      text.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    } else {
      line = text;  // a last line without LF keeps a CR it may end with
      text = {};
    }
    // Counted before blank lines are skipped, so that an error names the line's place in the text.
    ++line_number;
    line = trim_white_space(line);
    if (line.empty()) continue;
    if (line_number == 1 && line.starts_with("height")) continue;

    std::array<std::string_view, 8> fields;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
      const auto comma = line.find(',', start);
      // At the last field `comma` is npos, and npos - start still reaches past the end of the
      // line. Fields beyond the eighth are counted but not stored, so a line with nine fails
      // below.
      if (count < fields.size()) fields[count] = line.substr(start, comma - start);
      ++count;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (count != fields.size()) {
      return std::unexpected(ApiError::unreadable(fmt::format("Zeile {}", line_number)));
    }
    // Tested before the push: exactly `max_rows` rows pass, one more fails.
    if (blocks.size() == max_rows) return std::unexpected(ApiError::unreadable("zu groß"));
    blocks.push_back(Block{.header = {.v = std::string(fields[1]),
                                      .ledger = std::string(ledger),
                                      .height = std::string(fields[0]),
                                      .prev = std::string(fields[2]),
                                      .merkle_root = std::string(fields[3]),
                                      .tx_count = std::string(fields[4]),
                                      .ts = std::string(fields[5])},
                           .hash = std::string(fields[6]),
                           .signature = std::string(fields[7])});
  }
  return blocks;
}

}  // namespace orvanta
