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
  // closes it, so that a test that does not look for it is not held up for good.
  bool automation = false;
};

// Shows `text` in a modal message window and returns once the person closes it. Without a
// display it returns at once and shows nothing.
void show_failure_window(const std::string& text, const FailureWindowOptions& options);

}  // namespace orvanta
