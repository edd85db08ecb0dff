#include "orvanta/engine.h"

#include <pthread.h>

#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "orvanta/check_cycle.h"
#include "orvanta/content_check.h"
#include "orvanta/engine_log.h"
#include "orvanta/me_report.h"
#include "orvanta/store_health.h"
#include "orvanta/sync.h"

namespace orvanta {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPassWait{2000};
constexpr milliseconds kContentPause{3000};
constexpr std::uint64_t kCatchUpRetryMs = 5000;
constexpr std::uint64_t kMeIntervalMs = 300'000;

// Due times in Unix milliseconds, owned by the engine thread alone.
struct EngineSchedule {
  std::map<std::string, std::uint64_t, std::less<>> next_sync;  // no entry: due
  std::uint64_t next_spot = 0;
  std::uint64_t next_check = 0;
  std::uint64_t next_me = 0;
};

// `now` plus `ms`, stopping at the largest time rather than wrapping to the past.
std::uint64_t later(std::uint64_t now, std::uint64_t ms) {
  return ms > std::numeric_limits<std::uint64_t>::max() - now
             ? std::numeric_limits<std::uint64_t>::max()
             : now + ms;
}

std::uint64_t secs_to_ms(std::uint64_t secs) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 1000;
  return secs > kMax ? std::numeric_limits<std::uint64_t>::max() : secs * 1000;
}

std::uint64_t jittered_ms(std::uint64_t secs) { return secs_to_ms(jitter(secs)); }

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

// The lowest unverified heights from the content start on, one after the other, until the first
// check that does not pass.
void work_content_backlog(NodeShared& node, std::string_view ledger, EngineEnv& env) {
  const auto from = content_start(node, ledger);
  if (!from) return;
  for (std::uint64_t i = 0; i < node.config.content_checks_per_sync; ++i) {
    const auto height = next_unverified(node, ledger, *from);
    if (!height) return;
    if (!check_block_content(node, ledger, *height)) return;
    env.pause(kContentPause);
  }
}

// One stored height of a random ledger checked again, whatever its mark says.
void spot_check(NodeShared& node, EngineEnv& env) {
  const auto& ledgers = node.config.ledgers;
  if (ledgers.empty()) return;
  const std::string& ledger = ledgers[env.draw(ledgers.size() - 1)];
  std::optional<std::uint64_t> tip;
  {
    std::lock_guard lock(node.db_mutex);
    auto stored = node.db.stored_tip(ledger);
    if (stored && stored->has_value()) tip = (*stored)->height;
  }
  if (!tip) return;
  const std::uint64_t height = env.draw(*tip);
  if (check_block_content(node, ledger, height)) {
    push_event(node, "ok",
               fmt::format("Stichprobe {} #{}: unverändert, Inhalt stimmt", ledger, height));
  }
}

// A copy found damaged is replaced by a fresh one, which every ledger starts filling at once.
void tend_copy(NodeShared& node, EngineSchedule& schedule) {
  if (replace_damaged_copy_if_any(node)) schedule.next_sync.clear();
}

void run_pass(NodeShared& node, EngineSchedule& schedule, EngineEnv& env) {
  const std::uint64_t now = node.now();
  tend_copy(node, schedule);
  // Without an identity, or while paused, nothing runs and no due time moves: whatever falls due
  // meanwhile runs in the first pass after.
  if (!node.identity_store->load()) return;
  if (node.paused.load()) return;

  const std::vector<std::string> ledgers = node.config.ledgers;
  for (const std::string& ledger : ledgers) {
    const auto due = schedule.next_sync.find(ledger);
    if (due != schedule.next_sync.end() && now < due->second) continue;
    const bool rest = sync_ledger(node, ledger);
    const std::uint64_t wait = rest ? jittered_ms(node.config.sync_interval_secs) : kCatchUpRetryMs;
    schedule.next_sync[ledger] = later(node.now(), wait);
    work_content_backlog(node, ledger, env);
    tend_copy(node, schedule);
  }

  if (now >= schedule.next_spot) {
    spot_check(node, env);
    schedule.next_spot = later(node.now(), jittered_ms(node.config.spot_check_interval_secs));
  }
  if (now >= schedule.next_check) {
    const std::uint64_t secs = run_check_cycle(node);
    schedule.next_check = later(node.now(), secs_to_ms(secs));
  }
  if (now >= schedule.next_me) {
    report_me(node);
    schedule.next_me = later(node.now(), kMeIntervalMs);
  }
}

class SystemEngineEnv final : public EngineEnv {
 public:
  void wait_between_passes(EngineStopReceiver& stop, milliseconds duration) override {
    (void)stop.wait_for_change(duration);
  }
  void pause(milliseconds duration) override { std::this_thread::sleep_for(duration); }
  std::uint64_t draw(std::uint64_t max) override { return draw_uniform(max); }
};

}  // namespace

EngineEnv& system_engine_env() {
  static SystemEngineEnv env;
  return env;
}

void run_engine(std::shared_ptr<NodeShared> node, EngineStopReceiver stop, EngineEnv& env) {
  EngineSchedule schedule;
  schedule.next_spot = later(node->now(), jittered_ms(node->config.spot_check_interval_secs));
  // Damage that it finds is dealt with at the start of the first pass.
  try {
    check_whole_copy(*node);
  } catch (const std::exception& e) {
    engine_logger()->error("copy check ended early: {}", e.what());
  }
  while (!stop.stopped()) {
    // The steps report their failures as values; what is thrown (memory exhausted, say) ends the
    // pass, not the engine.
    try {
      run_pass(*node, schedule, env);
    } catch (const std::exception& e) {
      engine_logger()->error("pass ended early: {}", e.what());
    }
    env.wait_between_passes(stop, kPassWait);
  }
}

std::expected<void, std::string> start_engine(std::shared_ptr<NodeShared> node,
                                              EngineStopReceiver stop) {
  try {
    std::thread([node = std::move(node), stop = std::move(stop)]() mutable {
      pthread_setname_np(pthread_self(), "orvanta-engine");
      run_engine(std::move(node), std::move(stop));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace orvanta
