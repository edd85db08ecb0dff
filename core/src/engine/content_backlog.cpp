#include "engine/content_backlog.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "orvanta/verify.h"

namespace orvanta::detail {
namespace {

constexpr std::chrono::milliseconds kContentPause{3000};

// The content start height of `ledger`, written when its copy first caught up; none before that
// and whenever the stored value does not read as a height.
std::optional<std::uint64_t> content_start(NodeShared& node, std::string_view ledger) {
  std::lock_guard lock(node.db_mutex);
  auto value = node.db.meta_get(fmt::format("content_from:{}", ledger));
  if (!value || !value->has_value()) return std::nullopt;
  return parse_decimal(**value);
}

std::optional<std::uint64_t> next_unverified(NodeShared& node, std::string_view ledger,
                                             std::uint64_t from) {
  std::lock_guard lock(node.db_mutex);
  auto next = node.db.next_unverified_height(ledger, from);
  if (!next) return std::nullopt;
  return *next;
}

}  // namespace

void ContentBacklog::work(NodeShared& node, std::string_view ledger, EngineEnv& env) {
  const auto from = content_start(node, ledger);
  if (!from) return;
  auto found = ledgers_.find(ledger);
  if (found == ledgers_.end()) found = ledgers_.emplace(std::string(ledger), Ledger{}).first;
  Ledger& state = found->second;
  state.set_aside.erase(state.set_aside.begin(), state.set_aside.lower_bound(*from));

  std::uint64_t left = node.config.content_checks_per_sync;
  // The retry goes first when it leaves the heights above a check of their own; with one check a
  // pass it waits for a pass that finds nothing above.
  bool retried = false;
  if (left > 1 && !state.set_aside.empty()) {
    retry(node, ledger, state, env);
    --left;
    retried = true;
  }
  bool nothing_above = false;
  while (left > 0) {
    std::uint64_t start = *from;
    if (!state.set_aside.empty()) {
      const std::uint64_t highest = state.set_aside.rbegin()->first;
      if (highest == std::numeric_limits<std::uint64_t>::max()) break;
      start = std::max(start, highest + 1);
    }
    const auto height = next_unverified(node, ledger, start);
    if (!height) {
      nothing_above = true;
      break;
    }
    --left;
    if (!check(node, ledger, *height, state, env)) break;
  }
  if (!retried && nothing_above && left > 0 && !state.set_aside.empty()) {
    retry(node, ledger, state, env);
  }
}

bool ContentBacklog::check(NodeShared& node, std::string_view ledger, std::uint64_t height,
                           Ledger& state, EngineEnv& env) {
  const ContentOutcome outcome = check_block_content_outcome(node, ledger, height);
  if (outcome == ContentOutcome::kMatched) {
    state.set_aside.erase(height);
    env.pause(kContentPause);
    return true;
  }
  // The copy refused the mark, which says nothing of the height: it is neither set aside nor named,
  // and the pass ends, as the heights after it would meet the same refusal.
  if (outcome == ContentOutcome::kUnmarked) return false;
  note_failure(node, ledger, height, outcome, state, env);
  return false;
}

void ContentBacklog::retry(NodeShared& node, std::string_view ledger, Ledger& state,
                           EngineEnv& env) {
  auto next = state.last_retried ? state.set_aside.upper_bound(*state.last_retried)
                                 : state.set_aside.begin();
  if (next == state.set_aside.end()) next = state.set_aside.begin();
  const std::uint64_t height = next->first;
  state.last_retried = height;
  (void)check(node, ledger, height, state, env);
}

void ContentBacklog::note_failure(NodeShared& node, std::string_view ledger, std::uint64_t height,
                                  ContentOutcome outcome, Ledger& state, EngineEnv& env) {
  auto entry = state.set_aside.find(height);
  if (entry == state.set_aside.end()) {
    if (state.set_aside.size() >= kMaxSetAside) return;
    entry = state.set_aside.emplace(height, SetAside{.since_ms = env.steady_ms()}).first;
  }
  SetAside& failing = entry->second;
  ++failing.failures;
  if (outcome == ContentOutcome::kMismatched) return;
  const std::uint64_t now = env.steady_ms();
  if (failing.failures < kTellAfterFailures || now - failing.since_ms < kTellAfterMs) return;
  std::string text =
      fmt::format("{}: Inhalt von Block #{} nicht prüfbar – wird weiter versucht", ledger, height);
  set_last_error(node, text);
  if (!failing.told) {
    failing.told = true;
    push_event(node, "warn", std::move(text));
  }
}

}  // namespace orvanta::detail
