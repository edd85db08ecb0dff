// Reads arbitrary bytes as a stored identity. Whatever reads as an identity must write back to a
// text that reads as the same identity, as the stores rely on when they save what they loaded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvanta/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto identity = orvanta::Identity::from_json(text);
  if (!identity) return 0;
  const auto again = orvanta::Identity::from_json(identity->to_json());
  if (!again || *again != *identity) __builtin_trap();
  return 0;
}
