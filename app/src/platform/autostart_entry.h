// The start-at-login entry of an installation that is not a package: the desktop entry that the
// session reads from the user's or the system's autostart folder, whose Exec starts the program
// with "--hidden".
#pragma once

#include <expected>
#include <string>

namespace orvanta {

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // Whether the session will start the program; the error is the layer's own text.
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace orvanta
