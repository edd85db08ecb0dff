// The operator key text as the register sends it. Besides the sanitizers, checks that a text
// that reads gives a key whose canonical PEM form reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvanta/operator_key_text.h"
#include "orvanta/sync.h"

namespace {

std::string base64(const std::uint8_t* p, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = (p[i] << 16) | ((i + 1 < n ? p[i + 1] : 0) << 8) |
                            (i + 2 < n ? p[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = orvanta::decode_operator_key_text(text);
  (void)orvanta::decode_operator_key(text);
  if (!bytes) return 0;
  std::uint8_t der[44] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  for (int i = 0; i < 32; ++i) der[12 + i] = (*bytes)[i];
  const std::string canonical =
      "-----BEGIN PUBLIC KEY-----\n" + base64(der, sizeof der) + "\n-----END PUBLIC KEY-----";
  const auto again = orvanta::decode_operator_key_text(canonical);
  if (!again || *again != *bytes) std::abort();
  return 0;
}
