/*
 * Composes the message for each way a start can fail and writes one to standard error. The
 * builders only return values; nothing is printed until the report function is called, and it
 * leaves acting on the exit status to its caller.
 */
#include "startup_failure.h"

#include <cstdio>

namespace orvanta {

StartupFailure shell_start_failure(std::string_view description) {
  // The exit status is left out here, so the struct's default of kStartFailureStatus applies.
  return {.message = "Orvanta konnte nicht starten: " + std::string(description)};
}

StartupFailure setup_failure(std::string_view text) {
  return {.message = "Orvanta: Einrichtung fehlgeschlagen: " + std::string(text)};
}

StartupFailure http_client_failure(std::string_view error) {
  return {.message = "HTTP-Client: " + std::string(error)};
}

StartupFailure already_running(std::string_view folder) {
  return {.message = "Orvanta l\u00e4uft bereits mit diesem Datenordner: " + std::string(folder),
          .exit_status = 0};
}

void report_startup_failure(const StartupFailure& failure) {
  // Written by length and not as a format string, so a percent sign in an error text comes out
  // unchanged.
  std::fwrite(failure.message.data(), 1, failure.message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace orvanta
