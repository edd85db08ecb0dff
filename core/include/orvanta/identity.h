// The node identity: what the node service gave the node at pairing plus the node's own key.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

struct Identity {
  std::string device_id;
  std::string node_token;
  std::string secret_key;  // the 32-byte Ed25519 seed as 64 hex characters
  std::optional<std::string> username;

  // Compact JSON with the keys device_id, node_token, secret_key, username (null when absent).
  std::string to_json() const;
  // Reads the stored form (or its four-element array form). Errors name "struct Identity" and
  // carry the text reader's position suffix; the stores drop them.
  static std::expected<Identity, std::string> from_json(std::string_view text);

  friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace orvanta
