// The page's arguments of one command call, read key by key with the shell's argument errors.
//
// The payload is the JSON text of an object (or raw bytes, which carry no keys). A key the
// command reads must be present with a value of the right JSON type; keys it does not read are
// ignored. A text that is not JSON fails every key it is asked for with the reader's message; a
// JSON value that is not an object holds no keys. Used on the thread that dispatches the call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "orvanta/json.h"

namespace orvanta {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const CommandPayload& payload);

  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::string, std::string> text(std::string_view key) const;

 private:
  // The member `key`, or the error text for its absence (missing key, bytes, unreadable text).
  std::expected<const json::Value*, std::string> member(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view message) const;

  std::string_view command_;
  bool bytes_ = false;
  std::expected<json::Value, std::string> value_;
};

}  // namespace orvanta
