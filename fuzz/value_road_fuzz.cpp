// Node-service answers and single blocks on the value road. Besides the sanitizers, checks that
// a parsed value writes out compactly and parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvanta/json.h"
#include "orvanta/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = orvanta::json::parse_value(text);
  if (!value) {
    if (value.error().empty()) std::abort();
    return 0;
  }

  (void)orvanta::Block::from_value(*value);
  (void)orvanta::PairingStarted::from_value(*value);
  (void)orvanta::PollAnswer::from_value(*value);
  (void)orvanta::CheckAnswer::from_value(*value);
  if (orvanta::json::describe(*value).empty()) std::abort();

  const std::string written = orvanta::json::write_compact(*value);
  const auto reparsed = orvanta::json::parse_value(written);
  if (!reparsed || !(*reparsed == *value)) std::abort();
  return 0;
}
