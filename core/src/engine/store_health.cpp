#include "orvanta/store_health.h"

#include <filesystem>

#include <fmt/format.h>

#include "engine/carried_meta.h"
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

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string no_fresh_copy_text(const std::string& kept_as, const DbError& reason) {
  return fmt::format(
      "Kopie beschädigt – beiseitegelegt als {}, neue Kopie kann nicht angelegt werden: {}",
      file_name(kept_as), reason.text());
}

void log_carried(const detail::CarriedMeta& carried, const std::string& kept_as) {
  auto log = engine_logger();
  if (carried.unreadable) {
    log->warn("Aus {} nichts übernommen, nicht lesbar: {}", kept_as, *carried.unreadable);
    return;
  }
  for (const auto& dropped : carried.dropped) {
    log->warn("Aus {} nicht übernommen, wird neu festgehalten: {}", kept_as, dropped);
  }
  if (carried.write_failed) {
    log->warn("Übernahme aus {} abgebrochen: {}", kept_as, *carried.write_failed);
  }
  log->info("Aus {} übernommen: {} Schlüssel und Alarmmarken", kept_as, carried.carried);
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
    // Without a copy there is nothing to read; `have_copy` speaks for it.
    if (!node.db.is_open()) return;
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
  take_over_damaged_copy(node, *replaced);
  return true;
}

void take_over_damaged_copy(NodeShared& node, const DamagedCopy& damaged) {
  if (damaged.no_fresh_copy) {
    {
      std::lock_guard lock(node.db_mutex);
      node.carry_from = damaged.kept_as;
    }
    std::string text = no_fresh_copy_text(damaged.kept_as, *damaged.no_fresh_copy);
    engine_logger()->error(
        "Kopie beschädigt ({}) – beiseitegelegt als {}, neue Kopie kann nicht "
        "angelegt werden: {}",
        damaged.cause, damaged.kept_as, damaged.no_fresh_copy->text());
    push_event(node, "warn", text);
    set_last_error(node, std::move(text));
    return;
  }
  detail::CarriedMeta carried;
  {
    std::lock_guard lock(node.db_mutex);
    carried = detail::carry_meta(node.db, damaged.kept_as, node.config.ledgers);
  }
  log_carried(carried, damaged.kept_as);
  engine_logger()->warn("Kopie beschädigt ({}) – beiseitegelegt als {}, wird neu geladen",
                        damaged.cause, damaged.kept_as);
  push_event(node, "warn",
             fmt::format("Kopie beschädigt – beiseitegelegt als {}, wird neu geladen",
                         file_name(damaged.kept_as)));
}

bool have_copy(NodeShared& node) {
  DbResult<void> opened;
  std::optional<std::string> carry_from;
  detail::CarriedMeta carried;
  std::string path;
  {
    std::lock_guard lock(node.db_mutex);
    if (node.db.is_read_only()) {
      // Also for a ledger that is caught up, whose only writes are content marks. Kept as it was
      // while the file still refuses: the write probe or the refused mark tells the person.
      if (auto reopened = reopen_copy(node.db); !reopened) {
        engine_logger()->debug("Kopie nicht neu geöffnet: {}", reopened.error().text());
      }
    }
    if (node.db.is_open()) return true;
    opened = open_missing_copy(node.db);
    path = node.db.file_path();
    carry_from = node.carry_from;
    if (opened && carry_from) {
      // Before anything else writes to it: a pin written first would win over the carried one.
      carried = detail::carry_meta(node.db, *carry_from, node.config.ledgers);
      node.carry_from.reset();
    }
  }
  if (!opened) {
    engine_logger()->debug("Neue Kopie nicht angelegt: {}", opened.error().text());
    if (carry_from) set_last_error(node, no_fresh_copy_text(*carry_from, opened.error()));
    return false;
  }
  engine_logger()->info("Neue Kopie angelegt: {}", path);
  if (carry_from) log_carried(carried, *carry_from);
  return true;
}

}  // namespace orvanta
