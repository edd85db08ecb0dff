/*
 * Converts an identity to and from one JSON object with four keys. Writing appends the keys in a
 * fixed order; reading looks each key up in a table and uses its index to pick the field to fill.
 * A read ends with either a complete identity or the reader's formatted error text, never a
 * half-filled record.
 */
#include <array>

#include "orvanta/identity.h"
#include "orvanta/json.h"
#include "orvanta/json_record.h"

namespace orvanta {
namespace {

// The positions here are the case numbers in from_json and the bit numbers of the mask in kShape,
// so the three must change together.
constexpr std::array<std::string_view, 4> kKeys = {"device_id", "node_token", "secret_key",
                                                   "username"};
// The mask sets bits 0 to 2 and leaves out bit 3, username, the one field that may be null.
constexpr json::RecordShape kShape{"struct Identity", "struct Identity with 4 elements", kKeys,
                                   0b0111};

template <class Field, class T>
json::TextResult<void> assign(Field& field, json::TextResult<T>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

}  // namespace

std::string Identity::to_json() const {
  std::string out;
  // Keys, punctuation and the quotes of three values take 60 bytes, which leaves 36 for username
  // and escapes; a longer text only makes the string grow.
  out.reserve(device_id.size() + node_token.size() + secret_key.size() + 96);
  out += "{\"device_id\":";
  json::append_string(out, device_id);
  out += ",\"node_token\":";
  json::append_string(out, node_token);
  out += ",\"secret_key\":";
  json::append_string(out, secret_key);
  out += ",\"username\":";
  if (username) {
    json::append_string(out, *username);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

std::expected<Identity, std::string> Identity::from_json(std::string_view text) {
  json::TextReader reader(text);
  Identity identity;
  const auto lookup = [](std::string_view key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == key) return i;
    }
    return std::nullopt;
  };
  auto read =
      json::read_record(reader, kShape, lookup, [&](std::size_t index) -> json::TextResult<void> {
        switch (index) {
          case 0:
            return assign(identity.device_id, reader.read_text());
          case 1:
            return assign(identity.node_token, reader.read_text());
          case 2:
            return assign(identity.secret_key, reader.read_text());
          default:
            return assign(identity.username, reader.read_optional_text());
        }
      });
  if (!read) return std::unexpected(reader.format(read.error()));
  if (auto finished = reader.finish(); !finished) {
    return std::unexpected(reader.format(finished.error()));
  }
  return identity;
}

}  // namespace orvanta
