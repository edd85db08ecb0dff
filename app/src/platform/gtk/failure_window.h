// The message window of a failed start: a person who started the program from the launcher or at
// login sees no standard error, so the text that goes there is also shown on screen.
//
// Main thread only.
#pragma once

#include <string>

namespace orvanta {

struct FailureWindowOptions {
  // Under test automation the window also carries its text in the X property
  // "_ORVANTA_MESSAGE" of its top-level window, and closes by itself after 20 s when no test
  // closes it (and says so in the log), so that a test that does not look for it is not held up
  // for good.
  bool automation = false;
};

// Shows `text` in a modal message window and returns once the person closes it. Without a
// display it returns at once and shows nothing. The main loop runs while the window waits, so
// the application's other handlers may run inside this call.
void show_failure_window(const std::string& text, const FailureWindowOptions& options);

// Brings the window that show_failure_window shows back to the person: shown, unminimised, on
// top of the other windows and focused. Nothing when no such window is shown.
void present_failure_window();

// Closes the window that show_failure_window shows, as its close button does, so that
// show_failure_window returns. Nothing when no such window is shown.
void close_failure_window();

}  // namespace orvanta
