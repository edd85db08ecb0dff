#include "orvanta/store_health.h"

#include <filesystem>

#include <fmt/format.h>

#include "orvanta/engine_log.h"

namespace orvanta {
namespace {

// The copy's own figures describe a file that is gone; the register's and the alarms' stay.
void clear_copy_figures(NodeShared& node) {
  std::unique_lock lock(node.status_mutex);
  for (auto& row : node.status.ledgers) {
    row.verified_tip.reset();
    row.verified_hash.reset();
    row.blocks = 0;
    row.content_checked = 0;
  }
  if (node.status.state == kStateRunning) node.status.state = std::string(kStateSyncing);
}

}  // namespace

void note_store_outcome(NodeShared& node, const DbResult<void>& outcome) {
  if (outcome) {
    if (node.store_failing.exchange(false)) {
      engine_logger()->info("Kopie wird wieder gespeichert");
    }
    return;
  }
  if (outcome.error().is_damage()) return;
  std::string text = fmt::format("Kopie kann nicht gespeichert werden: {}", outcome.error().text());
  set_last_error(node, text);
  // One warning per run of failures: a stalled disk would otherwise fill the event log.
  if (node.store_failing.exchange(true)) return;
  engine_logger()->warn("{}", text);
  push_event(node, "warn", std::move(text));
}

bool store_is_writable(NodeShared& node) {
  DbResult<void> probe;
  {
    std::lock_guard lock(node.db_mutex);
    probe = node.db.probe_write();
  }
  if (probe) return true;
  note_store_outcome(node, probe);
  return false;
}

void check_whole_copy(NodeShared& node) {
  DbResult<std::optional<std::string>> check;
  {
    std::lock_guard lock(node.db_mutex);
    check = node.db.quick_check();
  }
  if (!check && !check.error().is_damage()) {
    engine_logger()->warn("Kopie nicht prüfbar: {}", check.error().text());
  }
}

bool replace_damaged_copy_if_any(NodeShared& node) {
  DbResult<DamagedCopy> replaced;
  {
    std::lock_guard lock(node.db_mutex);
    if (!node.db.damage()) return false;
    replaced = replace_damaged_copy(node.db, node.now());
  }
  if (!replaced) {
    // The same file stays in use; its next damaged answer tries again.
    std::string text = fmt::format("Kopie beschädigt, kann nicht beiseitegelegt werden: {}",
                                   replaced.error().text());
    engine_logger()->error("{}", text);
    set_last_error(node, std::move(text));
    return false;
  }
  clear_copy_figures(node);
  tell_damaged_copy(node, *replaced);
  return true;
}

void tell_damaged_copy(NodeShared& node, const DamagedCopy& damaged) {
  const std::string name = std::filesystem::path(damaged.kept_as).filename().string();
  engine_logger()->warn("Kopie beschädigt ({}) – beiseitegelegt als {}, wird neu geladen",
                        damaged.cause, damaged.kept_as);
  push_event(node, "warn",
             fmt::format("Kopie beschädigt – beiseitegelegt als {}, wird neu geladen", name));
}

}  // namespace orvanta
