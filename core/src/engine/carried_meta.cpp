#include "engine/carried_meta.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "orvanta/register_copy.h"
#include "orvanta/sync.h"
#include "orvanta/verify.h"
#include "orvanta/white_space.h"

namespace orvanta::detail {
namespace {

constexpr std::string_view kPinPrefix = "operator_pem:";
constexpr std::string_view kAlarmPrefix = "alarm:";
// The kinds the synchronisation raises besides those of `ProblemKind`.
constexpr std::array<std::string_view, 3> kSyncAlarmKinds = {
    "chain_shortened", "operator_key_changed", "operator_key_unreadable"};
constexpr int kProblemKinds = 8;

bool is_alarm_kind(std::string_view kind) {
  if (std::ranges::find(kSyncAlarmKinds, kind) != kSyncAlarmKinds.end()) return true;
  for (int code = 0; code < kProblemKinds; ++code) {
    if (problem_kind_text(static_cast<ProblemKind>(code)) == kind) return true;
  }
  return false;
}

// Digits only, as `std::to_string` writes them: the form in which keys and values are written.
bool is_plain_decimal(std::string_view text) {
  const auto value = parse_decimal(text);
  return value && !text.starts_with('+') && std::to_string(*value) == text;
}

// The ledger of `ledgers` that `rest` starts with, followed by a colon or by nothing.
const std::string* known_ledger(std::string_view rest, const std::vector<std::string>& ledgers,
                                bool followed_by_colon) {
  for (const auto& ledger : ledgers) {
    if (!rest.starts_with(ledger)) continue;
    const std::string_view after = rest.substr(ledger.size());
    if (followed_by_colon ? after.starts_with(':') : after.empty()) return &ledger;
  }
  return nullptr;
}

// Why the pin `ledger_part` → `value` is not taken over; none when it is.
std::optional<std::string_view> pin_fault(std::string_view ledger_part, std::string_view value,
                                          const std::vector<std::string>& ledgers) {
  if (known_ledger(ledger_part, ledgers, false) == nullptr) return "unbekanntes Ledger";
  if (!decode_operator_key(trim_white_space(value))) return "kein lesbarer Schlüssel";
  return std::nullopt;
}

std::optional<std::string_view> mark_fault(std::string_view rest, std::string_view value,
                                           const std::vector<std::string>& ledgers) {
  const std::string* ledger = known_ledger(rest, ledgers, true);
  if (ledger == nullptr) return "unbekanntes Ledger";
  rest.remove_prefix(ledger->size() + 1);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || !is_plain_decimal(rest.substr(0, colon))) {
    return "keine Höhe";
  }
  if (!is_alarm_kind(rest.substr(colon + 1))) return "unbekannte Alarmart";
  if (!is_plain_decimal(value)) return "keine Zeitangabe";
  return std::nullopt;
}

}  // namespace

CarriedMeta carry_meta(RegisterDb& fresh, const std::string& kept_as,
                       const std::vector<std::string>& ledgers) {
  CarriedMeta outcome;
  auto rows = read_kept_meta(kept_as);
  if (!rows) {
    outcome.unreadable = rows.error().text();
    return outcome;
  }
  for (const auto& [key, value] : *rows) {
    const std::string_view k = key;
    std::optional<std::string_view> fault;
    if (k.starts_with(kPinPrefix)) {
      fault = pin_fault(k.substr(kPinPrefix.size()), value, ledgers);
    } else if (k.starts_with(kAlarmPrefix)) {
      fault = mark_fault(k.substr(kAlarmPrefix.size()), value, ledgers);
    } else {
      continue;
    }
    if (fault) {
      outcome.dropped.push_back(fmt::format("{}: {}", key, *fault));
      continue;
    }
    if (auto written = fresh.meta_set(key, value); !written) {
      // A copy that takes no row now takes none of the rest either.
      outcome.write_failed = written.error().text();
      break;
    }
    ++outcome.carried;
  }
  return outcome;
}

}  // namespace orvanta::detail
