// The start-at-login entry of an installation that is not a package: a desktop entry in the
// system or the user's autostart folder whose Exec starts the program with "--hidden", together
// with its approval (the entry's enabled state).
#pragma once

#include <expected>
#include <string>

namespace orvanta {

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // Whether the entry exists in either folder and is approved in both; the error is the layer's
  // own text.
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace orvanta
