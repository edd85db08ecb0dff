// The XDG desktop portal's Background interface, through which a sandboxed program asks the
// desktop to start it at login (org.freedesktop.portal.Background.RequestBackground).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

class BackgroundPortal {
 public:
  // The portal's answer: `response` 0 granted, 1 cancelled by the user, 2 ended otherwise; with
  // `autostart` whether the desktop will start the program at login.
  struct Answer {
    std::uint32_t response = 2;
    bool autostart = false;
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  virtual ~BackgroundPortal() = default;

  // Asks for start at login with `command_line` (`autostart` true) or for its end (false), and
  // waits without a time limit for the desktop's answer, which may come only after the user has
  // decided in a dialog. An error when the portal cannot be reached, refuses the call or leaves
  // the bus before it answers.
  virtual std::expected<Answer, std::string> request_background(
      bool autostart, const std::vector<std::string>& command_line) = 0;
};

// The portal on the session bus, or on the bus at `bus_address` when one is given. The waits run
// on a main context of their own, so the calling thread's main loop does not run meanwhile.
std::unique_ptr<BackgroundPortal> make_background_portal(std::string bus_address = {});

}  // namespace orvanta
