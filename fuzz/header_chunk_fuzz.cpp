// Header chunk texts. Besides the sanitizers, checks that every row read has its eight fields
// without a comma or line feed in any of them, and that UTF-8 repair never shrinks a text and
// always yields valid UTF-8 that it leaves unchanged when repaired again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvanta/register_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = orvanta::decode_utf8_lossy(bytes);
  if (text.size() < bytes.size()) std::abort();
  if (orvanta::decode_utf8_lossy(text) != text) std::abort();

  const auto blocks = orvanta::parse_header_chunk(text, "cold:zor");
  if (!blocks) {
    if (!blocks.error().text().starts_with("Antwort unlesbar: Zeile ")) std::abort();
    return 0;
  }
  for (const auto& b : *blocks) {
    const std::string_view fields[] = {b.header.height, b.header.v, b.header.prev,
                                       b.header.merkle_root, b.header.tx_count, b.header.ts,
                                       b.hash, b.signature};
    for (auto f : fields) {
      if (f.find(',') != std::string_view::npos || f.find('\n') != std::string_view::npos) {
        std::abort();
      }
    }
    if (b.header.ledger != "cold:zor") std::abort();
  }
  return 0;
}
