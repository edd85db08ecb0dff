/*
 * Builds a Value tree from JSON text. parse_value sets up a TextReader and calls parse_any, which
 * picks a branch by the next token and calls itself for array elements and object members. The
 * reader holds the position for all levels, so each branch must consume exactly its own value
 * before it returns. The first error ends the parse and drops what was built so far.
 */
#include "orvanta/json.h"
#include "orvanta/json_errors.h"
#include "orvanta/json_text.h"

namespace orvanta::json {
namespace {

Value number_value(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kUnsigned:
      return Value(number.unsigned_value);
    case Number::Kind::kSigned:
      return Value(number.signed_value);
    case Number::Kind::kFloat:
      break;
  }
  return Value(number.float_value);
}

// Recursive descent over the text reader; the reader's nesting limit bounds the recursion.
TextResult<Value> parse_any(TextReader& reader) {
  const int c = reader.peek_token();
  switch (c) {
    case -1:
      return std::unexpected(reader.peek_error(kEofWhileParsingValue));
    case 'n':
    case 't':
    case 'f': {
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      reader.skip_byte();
      if (auto ident = reader.read_ident(rest); !ident) {
        return std::unexpected(std::move(ident.error()));
      }
      if (c == 'n') return Value(nullptr);
      return Value(c == 't');
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // The sign is consumed here and passed on as a flag, whereas a leading digit is left for
      // read_number.
      if (c == '-') reader.skip_byte();
      auto number = reader.read_number(c != '-');
      if (!number) return std::unexpected(std::move(number.error()));
      return number_value(*number);
    }
    case '"': {
      reader.skip_byte();
      auto text = reader.read_string_body();
      if (!text) return std::unexpected(std::move(text.error()));
      // Copied because the view may lie in the reader's scratch_, which the next string read
      // clears.
      return Value(std::string(*text));
    }
    case '[': {
      // The bracket is still unread when open() is called, unlike the quote above. end_array()
      // follows once next_element reports that there are no more elements.
      if (auto opened = reader.open(); !opened) return std::unexpected(std::move(opened.error()));
      Value array = Value::array();
      auto& elements = array.get_ref<Value::array_t&>();
      bool first = true;
      for (;;) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto element = parse_any(reader);
        if (!element) return element;
        elements.push_back(std::move(*element));
      }
      if (auto closed = reader.end_array(); !closed) {
        return std::unexpected(std::move(closed.error()));
      }
      return array;
    }
    case '{': {
      if (auto opened = reader.open(); !opened) return std::unexpected(std::move(opened.error()));
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      bool first = true;
      for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        // The name needs its own storage before parse_any runs, since strings inside the member
        // reuse the reader's buffer.
        std::string name(**key);
        if (auto colon = reader.colon(); !colon) return std::unexpected(std::move(colon.error()));
        auto member = parse_any(reader);
        if (!member) return member;
        // Of several members with one key the last one stays.
        members.insert_or_assign(std::move(name), std::move(*member));
      }
      if (auto closed = reader.end_object(); !closed) {
        return std::unexpected(std::move(closed.error()));
      }
      return object;
    }
    default:
      return std::unexpected(reader.peek_error(kExpectedSomeValue));
  }
}

}  // namespace

// Errors come back as the bare message, while RawBlocks and RawStats pass theirs through
// reader.format. A value is returned only if finish() succeeds as well.
std::expected<Value, std::string> parse_value(std::string_view text) {
  TextReader reader(text);
  auto value = parse_any(reader);
  if (!value) return std::unexpected(std::move(value.error().message));
  if (auto finished = reader.finish(); !finished) {
    return std::unexpected(std::move(finished.error().message));
  }
  return std::move(*value);
}

}  // namespace orvanta::json
