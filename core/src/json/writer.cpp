#include "orvanta/json.h"

namespace orvanta::json {

// nlohmann's dump is compact for indent -1 and writes objects in their std::map order. With
// ensure_ascii off non-ASCII stays UTF-8; the replace handler turns bytes that are not UTF-8
// into U+FFFD instead of throwing, so nothing escapes from here.
std::string write_compact(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

}  // namespace orvanta::json
