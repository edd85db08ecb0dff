/*
 * Parses a call's payload once, on construction, and keeps either the value or the parse error.
 * Each typed reader then finds its key through member(), converts the value and returns a copy,
 * with a wrong type reported through invalid().
 */
#include "command_args.h"

#include <fmt/format.h>

#include "orvanta/json_record.h"

namespace orvanta {

CommandArgs::CommandArgs(std::string_view command, const CommandPayload& payload)
    : command_(command) {
  if (const auto* text = std::get_if<std::string>(&payload)) {
    value_ = json::parse_value(*text);
  } else {
    bytes_ = true;
  }
}

std::expected<const json::Value*, std::string> CommandArgs::member(std::string_view key) const {
  // This test has to come first: for bytes value_ was never assigned and holds a default value,
  // not an error, so the call would be reported as a missing key.
  if (bytes_) {
    return std::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, key));
  }
  if (!value_) return std::unexpected(invalid(key, value_.error()));
  if (value_->is_object()) {
    // The pointer returned from here points into value_, so it is good only while this object
    // lives.
    const auto& members = value_->get_ref<const json::Value::object_t&>();
    if (const auto it = members.find(std::string(key)); it != members.end()) return &it->second;
  }
  return std::unexpected(fmt::format("command {} missing required key {}", command_, key));
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(std::move(found.error()));
  auto value = json::value_boolean(**found);
  if (!value) return std::unexpected(invalid(key, value.error()));
  return *value;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(std::move(found.error()));
  auto value = json::value_text(**found);
  if (!value) return std::unexpected(invalid(key, value.error()));
  return std::move(*value);
}

}  // namespace orvanta
