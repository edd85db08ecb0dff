// Register answers read on the text road. Besides the sanitizers, checks that every failure
// carries its position and that every block read survives writing and reading back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvanta/json.h"
#include "orvanta/records.h"

namespace {

void check_positioned(const std::string& error) {
  if (error.find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto stats = orvanta::RawStats::from_json(text);
  if (!stats) check_positioned(stats.error());

  const auto page = orvanta::RawBlocks::from_json(text);
  if (!page) {
    check_positioned(page.error());
    return 0;
  }
  for (const orvanta::Block& block : page->blocks) {
    const auto reparsed = orvanta::json::parse_value(orvanta::json::write_compact(block.to_json()));
    if (!reparsed) std::abort();
    const auto read_back = orvanta::Block::from_value(*reparsed);
    if (!read_back || !(*read_back == block)) std::abort();
  }
  return 0;
}
