#include "orvanta/register_client.h"
#include "orvanta/utf8.h"

namespace orvanta {

std::string decode_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Copy the run up to the next byte that starts a multi-byte or broken sequence in one go.
    std::size_t end = at;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
    out.append(bytes.substr(at, end - at));
    at = end;
    if (at == bytes.size()) break;
    const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
    out.append(sequence.valid ? bytes.substr(at, sequence.length) : kReplacement);
    at += sequence.length;
  }
  return out;
}

}  // namespace orvanta
