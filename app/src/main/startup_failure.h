// How a failed start ends the process: the text written to standard error and the exit status.
// Nothing is retried.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

inline constexpr int kStartFailureStatus = 101;

struct StartupFailure {
  std::string message;  // one line for standard error, without the line end
  int exit_status = kStartFailureStatus;

  friend bool operator==(const StartupFailure&, const StartupFailure&) = default;
};

// The shell itself could not be built (its event loop, the session bus registration, ...):
// "Orvanta konnte nicht starten: {description}".
StartupFailure shell_start_failure(std::string_view description);

// A step of the setup (the window, the web view, the node or the tray) failed: the setup-failure
// report carrying the step's error text.
StartupFailure setup_failure(std::string_view text);

// The HTTPS client could not be built: "HTTP-Client: {error}".
StartupFailure http_client_failure(std::string_view error);

// Another node already works on the data folder `folder`: this start ends quietly, with status 0
// as a start that hands over to the running instance does.
StartupFailure already_running(std::string_view folder);

// Writes the message and a line end to standard error.
void report_startup_failure(const StartupFailure& failure);

}  // namespace orvanta
