// The tray's language, its three menu items and what each does, and whether a start is hidden.
//
// Everything here runs on the main thread, one call at a time with the synchronous page commands,
// so the tray's pause item and the page's pause button never interleave.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "package_runtime.h"
#include "startup_environment.h"

namespace orvanta {

enum class TrayLanguage { kGerman, kEnglish };

// The user's languages in order of preference: the entries of LANGUAGE (a colon-separated list),
// then LC_ALL, LC_MESSAGES and LANG, each when set and not empty.
std::vector<std::string> preferred_languages(const Environment& env);

// German when the first name that is valid UTF-8 and not empty begins with "de" (any case);
// English otherwise, also for an empty list.
TrayLanguage tray_language(std::span<const std::string> languages);

struct TrayMenuItem {
  std::string_view id;  // "open", "pause", "quit"
  std::string_view label;

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// The items in menu order, labelled in `language`.
std::array<TrayMenuItem, 3> tray_menu_items(TrayLanguage language);

// What the tray's items reach in the shell.
class TrayTarget {
 public:
  virtual ~TrayTarget() = default;
  // Shows the main window, unminimises it and gives it the focus; failures are ignored.
  virtual void show_main_window() = 0;
  // Ends the application from its event loop with `status`.
  virtual void exit_app(int status) = 0;
};

// True when the pause item, seen with node state `state`, pauses the node; false when it resumes
// it. The state text decides, not the paused flag: only "paused" resumes.
bool pause_item_pauses(std::string_view state);

// "open" shows the window, "pause" pauses or resumes the node, "quit" ends the application with
// status 0 without stopping the engine first; any other id does nothing.
void on_tray_menu_event(AppState& state, TrayTarget& target, std::string_view id);

// The same items while the instance has no node to act on: before setup has built it, or once
// setup has failed. "open" and "quit" reach `target` as they do with a node; "pause" does nothing
// but say so in the log.
void on_tray_menu_event_without_node(TrayTarget& target, std::string_view id);

// True when an argument (the program path included) is exactly "--hidden".
bool is_hidden_start(std::span<const std::string> args);

// The launcher action a start names with "--action=open", "--action=pause" or "--action=quit" (the
// desktop entry's actions, the tray menu's items without a tray): the item id of the first such
// argument after the program path; none when no argument names one of the three.
std::optional<std::string_view> launcher_action(std::span<const std::string> args);

// A start is hidden when the package's start-up task launched it, or else when it carries
// "--hidden"; the argument test runs only when the first test fails.
bool starts_hidden(PackageRuntime& package, std::span<const std::string> args);

}  // namespace orvanta
