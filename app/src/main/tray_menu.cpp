/*
 * Picks the tray's language from the environment, supplies the menu items and turns an item's id
 * into an action on the window, the node or the application. The ids tie the parts together: the
 * items carry them, run_tray_item dispatches on them, and launcher_action accepts only those found
 * in the item table. A new item therefore needs an entry for both languages and a branch in the
 * dispatch.
 */
#include "tray_menu.h"

#include <spdlog/spdlog.h>

#include "orvanta/node_state.h"
#include "orvanta/utf8.h"

namespace orvanta {

std::vector<std::string> preferred_languages(const Environment& env) {
  std::vector<std::string> out;
  if (auto list = env.get("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // Without a colon the count is npos and the rest is taken whole; the break below then ends
      // the loop before npos + 1 could wrap to 0. Empty entries are dropped: "de_AT::en" gives
      // "de_AT" and "en".
      const std::string_view name = rest.substr(0, colon);
      if (!name.empty()) out.emplace_back(name);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env.get(name); value && !value->empty()) out.push_back(std::move(*value));
  }
  return out;
}

TrayLanguage tray_language(std::span<const std::string> languages) {
  for (const std::string& name : languages) {
    // Only unusable names are skipped; the first usable one decides, since both paths below
    // return. The list "fr", "de" therefore gives English.
    if (name.empty() || !is_valid_utf8(name)) continue;
    // Just the first two bytes are compared, so "de", "DE" and "de_AT.UTF-8" all count as German.
    if (name.size() >= 2 && (name[0] == 'd' || name[0] == 'D') &&
        (name[1] == 'e' || name[1] == 'E')) {
      return TrayLanguage::kGerman;
    }
    return TrayLanguage::kEnglish;
  }
  return TrayLanguage::kEnglish;
}

std::array<TrayMenuItem, 3> tray_menu_items(TrayLanguage language) {
  if (language == TrayLanguage::kGerman) {
    // The ids must be the same in both languages, as the dispatch compares them; only the labels
    // differ.
    return {{{"open", "Orvanta \u00f6ffnen"},
             {"pause", "Pausieren / Fortsetzen"},
             {"quit", "Beenden"}}};
  }
  return {{{"open", "Open Orvanta"}, {"pause", "Pause / Resume"}, {"quit", "Quit"}}};
}

bool pause_item_pauses(std::string_view state) { return state != kStatePaused; }

namespace {

// `state` is null while the instance has no node.
void run_tray_item(AppState* state, TrayTarget& target, std::string_view id) {
  if (id == "open") {
    target.show_main_window();
  } else if (id == "pause") {
    // Only this item needs a node, so the null check sits here and the other two work without one.
    if (state == nullptr) {
      spdlog::warn("Pausieren / Fortsetzen ohne Wirkung: es l\u00e4uft kein Knoten");
      return;
    }
    // The snapshot's lock is released before set_paused takes it again; the engine may move the
    // state in between, which cannot change the outcome: only set_paused sets or clears "paused".
    const bool pause = pause_item_pauses(status_snapshot(*state->node).state);
    state->node->set_paused(pause);
  } else if (id == "quit") {
    target.exit_app(0);
  }
}

}  // namespace

void on_tray_menu_event(AppState& state, TrayTarget& target, std::string_view id) {
  run_tray_item(&state, target, id);
}

void on_tray_menu_event_without_node(TrayTarget& target, std::string_view id) {
  run_tray_item(nullptr, target, id);
}

bool is_hidden_start(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--hidden") return true;
  }
  return false;
}

std::optional<std::string_view> launcher_action(std::span<const std::string> args) {
  constexpr std::string_view kPrefix = "--action=";
  // Skips the program path. An empty span has no element to skip, and subspan(1) on it would be
  // undefined, hence the offset of 0.
  for (const std::string& arg : args.subspan(args.empty() ? 0 : 1)) {
    if (!arg.starts_with(kPrefix)) continue;
    const std::string_view id = std::string_view(arg).substr(kPrefix.size());
    for (const TrayMenuItem& item : tray_menu_items(TrayLanguage::kEnglish)) {
      // Returns the table's id and not the slice of the argument: it points at a string literal,
      // so the view stays valid after the arguments are gone. An unknown id does not end the
      // search; later arguments are still tried.
      if (item.id == id) return item.id;
    }
  }
  return std::nullopt;
}

bool starts_hidden(PackageRuntime& package, std::span<const std::string> args) {
  // The activation is asked about only when the process has a package identity.
  if (package.has_package_identity() && package.is_startup_task_activation()) return true;
  return is_hidden_start(args);
}

}  // namespace orvanta
