#include "orvanta/operator_key_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orvanta {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
constexpr std::size_t kLineLength = 64;

// SEQUENCE { SEQUENCE { OID 1.3.101.112 } BIT STRING (0 spare bits, 32 bytes) }. DER leaves
// exactly one encoding for an Ed25519 key without parameters, so anything else is refused.
constexpr std::array<std::uint8_t, 12> kSpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                      0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict RFC 4648: whole groups of four, "=" only as the padding of the last group, and the
// bits that padding leaves over must be zero (one text per byte string).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        if (!last || j < 2) return std::nullopt;
        ++pad;
        v[j] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = base64_value(c);
      if (v[j] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad == 2) {
      if ((n & 0xFFFF) != 0) return std::nullopt;
    } else {
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      if (pad == 1) {
        if ((n & 0xFF) != 0) return std::nullopt;
      } else {
        out.push_back(static_cast<std::uint8_t>(n));
      }
    }
  }
  return out;
}

// Splits off one line ending in LF, CRLF or CR. Returns false when no line ending follows.
bool take_line(std::string_view& rest, std::string_view& line) {
  const auto pos = rest.find_first_of("\r\n");
  if (pos == std::string_view::npos) return false;
  line = rest.substr(0, pos);
  std::size_t skip = 1;
  if (rest[pos] == '\r' && pos + 1 < rest.size() && rest[pos + 1] == '\n') skip = 2;
  rest.remove_prefix(pos + skip);
  return true;
}

// Whether a line of the text before the key is the boundary of another document: a begin or end
// line whose label is anything but PUBLIC KEY (a private key followed by its public key, say).
bool is_foreign_boundary(std::string_view line) {
  for (const std::string_view prefix : {"-----BEGIN ", "-----END "}) {
    if (!line.starts_with(prefix)) continue;
    const std::string_view rest = line.substr(prefix.size());
    const auto close = rest.find("-----");
    return close == std::string_view::npos || rest.substr(0, close) != "PUBLIC KEY";
  }
  return false;
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> decode_operator_key_text(std::string_view pem) {
  // Find the begin boundary at the start of a line; what precedes it is free text without NUL.
  std::size_t begin = std::string_view::npos;
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos;
       at = pem.find(kBegin, at + 1)) {
    if (at == 0 || pem[at - 1] == '\n' || pem[at - 1] == '\r') {
      begin = at;
      break;
    }
  }
  if (begin == std::string_view::npos) return std::nullopt;
  std::string_view preamble = pem.substr(0, begin);
  if (preamble.find('\0') != std::string_view::npos) return std::nullopt;
  for (std::string_view line; take_line(preamble, line);) {
    if (is_foreign_boundary(line)) return std::nullopt;
  }

  std::string_view rest = pem.substr(begin + kBegin.size());
  std::string_view line;
  // The begin boundary line ends right after the label.
  if (!take_line(rest, line) || !line.empty()) return std::nullopt;

  std::string base64;
  bool final_line_seen = false;
  while (true) {
    if (!take_line(rest, line)) {
      // The last line has no ending since surrounding white space was removed: it must be the
      // end boundary and nothing may follow it.
      if (rest != kEnd || !final_line_seen) return std::nullopt;
      break;
    }
    if (final_line_seen) return std::nullopt;  // a line after the short last line
    if (line.empty() || line.size() > kLineLength) return std::nullopt;
    if (line.find(':') != std::string_view::npos) return std::nullopt;  // header line
    if (line.size() < kLineLength || line.back() == '=') final_line_seen = true;
    base64.append(line);
    // A full-length last line is followed directly by the end boundary.
    if (!final_line_seen && rest == kEnd) final_line_seen = true;
  }

  const auto der = decode_base64(base64);
  if (!der || der->size() != kSpkiPrefix.size() + 32) return std::nullopt;
  if (!std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der->begin())) return std::nullopt;
  std::array<std::uint8_t, 32> key;
  std::memcpy(key.data(), der->data() + kSpkiPrefix.size(), key.size());
  return key;
}

}  // namespace orvanta
