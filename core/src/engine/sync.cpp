#include "orvanta/sync.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/catch_up.h"
#include "orvanta/alarm.h"
#include "orvanta/batches.h"
#include "orvanta/engine_log.h"
#include "orvanta/operator_key_text.h"
#include "orvanta/store_health.h"
#include "orvanta/white_space.h"

namespace orvanta {
namespace {

constexpr std::string_view kKeyChangedText = "Der Schlüssel des Betreibers hat sich geändert";

std::string to_lower_ascii(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return s;
}

void raise(NodeShared& node, std::string_view ledger, std::uint64_t height, std::string_view kind,
           std::string_view text) {
  report_alarm(node, AlarmReport{.ledger = std::string(ledger),
                                 .height = height,
                                 .kind = std::string(kind),
                                 .text = std::string(text)});
}

// A read that failed stops the step that needed it; the log says which, and the user learns why.
void tell_unreadable_database(NodeShared& node, const std::string& what, const DbError& error) {
  engine_logger()->warn("{}: {}", what, error.text());
  set_last_error(node, fmt::format("Datenbank nicht lesbar: {}", error.text()));
}

struct Tip {
  std::uint64_t height;
  std::string hash;
};

// The stored tip; a database error counts as no tip. Call with the database mutex held.
std::optional<Tip> read_tip(NodeShared& node, std::string_view ledger) {
  auto tip = node.db.stored_tip(ledger);
  if (!tip || !tip->has_value()) return std::nullopt;
  return Tip{(*tip)->height, (*tip)->hash};
}

// What the register's statistics say about the ledger.
struct RegisterState {
  std::uint64_t height;  // `hoehe`
  std::string head;      // `kopf` in lower case, empty when absent
  std::string key_text;  // `operatorPublicKey` as sent, empty when absent
};

// Statistics: the register's state, its height written as the ledger's register tip (which stands
// even when the call ends early). None when the read failed; `last_error` then says why.
std::optional<RegisterState> read_statistics(NodeShared& node, std::string_view ledger) {
  auto stats = register_read_stats(node.register_client, ledger);
  if (stats && !stats->hoehe) stats = std::unexpected(ApiError::unreadable("hoehe fehlt"));
  if (!stats) {
    set_last_error(node, fmt::format("Register nicht erreichbar: {}", stats.error().text()));
    return std::nullopt;
  }
  RegisterState state{.height = *stats->hoehe,
                      .head = to_lower_ascii(stats->kopf.value_or("")),
                      .key_text = stats->operator_public_key.value_or("")};
  std::unique_lock lock(node.status_mutex);
  if (auto* row = node.status.ledger_row(ledger)) row->register_tip = state.height;
  return state;
}

// Pin: the key text is pinned on first sight; a different text later raises
// "operator_key_changed" and the pin stays. False when the call ends here.
bool pin_operator_key(NodeShared& node, std::string_view ledger, const RegisterState& state) {
  const std::string pin_key = fmt::format("operator_pem:{}", ledger);
  const std::string_view key_trimmed = trim_white_space(state.key_text);
  std::unique_lock lock(node.db_mutex);
  auto pinned = node.db.meta_get(pin_key);
  if (!pinned) {
    // A failing read must never lead to writing a pin: that would replace a pinned key after a
    // passing database fault and let a changed key through unnoticed. The ledger then stands
    // still for as long as the fault lasts, so the user and the log are told why.
    lock.unlock();
    tell_unreadable_database(
        node, fmt::format("{}: Schlüssel des Betreibers nicht lesbar, Abgleich angehalten", ledger),
        pinned.error());
    return false;
  }
  if (pinned->has_value()) {
    if (trim_white_space(**pinned) != key_trimmed) {
      lock.unlock();
      raise(node, ledger, state.height, "operator_key_changed", kKeyChangedText);
      return false;
    }
  } else if (!state.key_text.empty()) {
    (void)node.db.meta_set(pin_key, key_trimmed);
  }
  return true;
}

// The decoded key, once per ledger and run; none (with "operator_key_unreadable" raised) when
// there is no cached key and the text does not decode.
std::optional<OperatorKey> operator_key(NodeShared& node, std::string_view ledger,
                                        const RegisterState& state) {
  std::optional<OperatorKey> key;
  {
    std::unique_lock lock(node.operator_keys_mutex);
    if (auto it = node.operator_keys.find(ledger); it != node.operator_keys.end()) {
      key = it->second;
    } else if ((key = decode_operator_key(trim_white_space(state.key_text)))) {
      node.operator_keys.emplace(std::string(ledger), *key);
    }
  }
  if (!key) raise(node, ledger, state.height, "operator_key_unreadable", kKeyChangedText);
  return key;
}

// Where the copy continues: the height of the next block and the hash it links to.
struct Continuation {
  std::uint64_t next = 0;
  std::optional<std::string> prev;
};

// Shortening and head: a register shorter than the copy raises "chain_shortened"; a different
// head hash at the copy's own height goes to the history check. None when the call ends here.
std::optional<Continuation> check_shortening_and_head(NodeShared& node, std::string_view ledger,
                                                      const RegisterState& state,
                                                      const OperatorKey& key) {
  std::optional<Tip> tip;
  {
    std::lock_guard lock(node.db_mutex);
    tip = read_tip(node, ledger);
  }
  if (!tip) return Continuation{};
  if (state.height < tip->height) {
    raise(node, ledger, tip->height, "chain_shortened",
          "Das Register ist kürzer als die eigene Kopie");
    return std::nullopt;
  }
  if (state.height == tip->height && !state.head.empty() && state.head != tip->hash) {
    check_history(node, ledger, tip->height, key);
    return std::nullopt;
  }
  return Continuation{.next = tip->height + 1, .prev = tip->hash};
}

// Chunk phase and page phase: whole chunks while the copy stands at a chunk border, then pages,
// each stored only as a verified batch. False when a refused batch or a failed store ends the
// call.
bool run_chunk_and_page_phases(NodeShared& node, std::string_view ledger,
                               const RegisterState& state, const OperatorKey& key,
                               Continuation from) {
  detail::CatchUp catch_up(node, ledger, state.height, key, from.next, std::move(from.prev));
  return catch_up.run();
}

struct Tally {
  std::optional<Tip> tip;
  std::uint64_t blocks = 0;
  std::uint64_t content_checked = 0;
};

// Tally: the stored tip and the two counts (a database error gives no tip, or 0), and
// "content_from" written once, when the copy first reaches the register's height.
Tally take_tally(NodeShared& node, std::string_view ledger, std::uint64_t register_height) {
  Tally tally;
  std::unique_lock lock(node.db_mutex);
  tally.tip = read_tip(node, ledger);
  tally.blocks = static_cast<std::uint64_t>(node.db.count_blocks(ledger).value_or(0));
  tally.content_checked = static_cast<std::uint64_t>(node.db.count_content_ok(ledger).value_or(0));
  if (!tally.tip) return tally;
  const std::string from_key = fmt::format("content_from:{}", ledger);
  auto from = node.db.meta_get(from_key);
  if (!from) {
    // A failing read must never count as "not written yet": writing the start now would move it
    // above heights still waiting for their content check, and they would never get one. Nothing
    // is written; the next sync reads again, and until then the user and the log are told why.
    lock.unlock();
    tell_unreadable_database(
        node, fmt::format("{}: Beginn der Inhaltsprüfung nicht lesbar", ledger), from.error());
    return tally;
  }
  if (!from->has_value() && tally.tip->height >= register_height) {
    const std::uint64_t depth = node.config.content_depth;
    const std::uint64_t content_from = tally.tip->height < depth ? 0 : tally.tip->height - depth;
    (void)node.db.meta_set(from_key, std::to_string(content_from));
  }
  return tally;
}

// Ledger row: the verified tip, its hash and the counts of the tally.
void write_ledger_row(NodeShared& node, std::string_view ledger, const Tally& tally) {
  std::unique_lock lock(node.status_mutex);
  if (auto* row = node.status.ledger_row(ledger)) {
    row->verified_tip = tally.tip ? std::optional(tally.tip->height) : std::nullopt;
    row->verified_hash = tally.tip ? std::optional(tally.tip->hash) : std::nullopt;
    row->blocks = tally.blocks;
    row->content_checked = tally.content_checked;
  }
}

// Node state: "syncing" becomes "running" once every ledger has caught up, and back when one
// falls behind; other states stay.
void move_node_state(NodeShared& node) {
  std::unique_lock lock(node.status_mutex);
  const bool all_caught_up = std::ranges::all_of(node.status.ledgers, [](const auto& row) {
    return row.register_tip && row.verified_tip && *row.verified_tip >= *row.register_tip;
  });
  if (node.status.state == kStateSyncing && all_caught_up) {
    node.status.state = kStateRunning;
  } else if (node.status.state == kStateRunning && !all_caught_up) {
    node.status.state = kStateSyncing;
  }
}

}  // namespace

std::optional<OperatorKey> decode_operator_key(std::string_view text) {
  const auto bytes = decode_operator_key_text(text);
  if (!bytes) return std::nullopt;
  return OperatorKey::decode(*bytes);
}

bool sync_ledger(NodeShared& node, std::string_view ledger) {
  // Without a copy on disk nothing is read: whatever came would have nowhere to go.
  if (!have_copy(node)) return true;
  const auto state = read_statistics(node, ledger);
  if (!state) return true;
  if (!pin_operator_key(node, ledger, *state)) return true;
  const auto key = operator_key(node, ledger, *state);
  if (!key) return true;
  auto from = check_shortening_and_head(node, ledger, *state, *key);
  if (!from) return true;
  // No block is read for a copy that could not store it; the call ends as a failed store does.
  if (from->next <= state->height && !store_is_writable(node)) return true;
  if (!run_chunk_and_page_phases(node, ledger, *state, *key, std::move(*from))) return true;

  const Tally tally = take_tally(node, ledger, state->height);
  write_ledger_row(node, ledger, tally);
  move_node_state(node);
  return tally.tip && tally.tip->height >= state->height;
}

}  // namespace orvanta
