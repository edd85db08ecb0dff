/*
 * Words a JSON value for error messages, as in "expected X but met this". Scalars are shown with
 * their content, while arrays, objects and binary values are only named. One overload takes the
 * reader's own Number and the other a parsed Value; both use the same wording and format_float, so
 * a number reads alike whichever way it was met. Strings go through describe_string, which needs
 * sequence_length to tell C1 controls from other multi-byte text.
 */
#include <fmt/format.h>

#include "orvanta/json.h"
#include "orvanta/json_text.h"

namespace orvanta::json {
namespace {

// Length of the UTF-8 sequence starting with `lead` when the following bytes continue it, else 0.
std::size_t sequence_length(std::string_view text, std::size_t i, char32_t& code_point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so none of
  // them counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
  }
  return length;
}

}  // namespace

// Quotes the text the way the reader's messages show strings: backslash escapes for the common
// controls, quote and backslash, and \u{..} in lowercase hex for the other C0 and C1 controls
// and DEL. Bytes that are not UTF-8 are copied as they are.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  // The opening and closing parts take nine bytes; escapes may still make the string grow.
  out.reserve(text.size() + 10);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\0':
          out += "\\0";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = sequence_length(text, i, code_point);
    if (length == 0) {
      // Only this one byte is copied, so that the next one is looked at afresh as a possible lead:
      // in FF C3 A9 the last two still pass as one sequence.
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (code_point >= 0x80 && code_point <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kUnsigned:
      return fmt::format("integer `{}`", number.unsigned_value);
    case Number::Kind::kSigned:
      return fmt::format("integer `{}`", number.signed_value);
    case Number::Kind::kFloat:
      break;
  }
  // Negative zero is read as a float and shows as `-0.0`, not as an integer.
  return fmt::format("floating point `{}`", format_float(number.float_value));
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    // A discarded value carries no content to show, so it shares the wording of null.
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Value::value_t::string:
      return describe_string(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "null";
}

}  // namespace orvanta::json
