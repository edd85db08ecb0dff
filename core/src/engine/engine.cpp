#include "orvanta/engine.h"

#include <pthread.h>
#include <time.h>

#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/content_backlog.h"
#include "orvanta/check_cycle.h"
#include "orvanta/clock.h"
#include "orvanta/content_check.h"
#include "orvanta/engine_log.h"
#include "orvanta/identity_key_check.h"
#include "orvanta/me_report.h"
#include "orvanta/store_health.h"
#include "orvanta/sync.h"

namespace orvanta {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPassWait{2000};
constexpr std::uint64_t kCatchUpRetryMs = 5000;
constexpr std::uint64_t kMeIntervalMs = 300'000;

// Due times on the engine's steady clock (EngineEnv::steady_ms), owned by the engine thread alone.
// Kept off the wall clock so that setting it back does not hold every step off for as long, nor
// setting it forward run every step at once.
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
void tend_copy(NodeShared& node, EngineSchedule& schedule, detail::ContentBacklog& backlog) {
  if (!replace_damaged_copy_if_any(node)) return;
  schedule.next_sync.clear();
  backlog.forget();
}

void run_pass(NodeShared& node, EngineSchedule& schedule, detail::ContentBacklog& backlog,
              EngineEnv& env) {
  const std::uint64_t now = env.steady_ms();
  tend_copy(node, schedule, backlog);
  // Without an identity, or while paused, nothing runs and no due time moves: whatever falls due
  // meanwhile runs in the first pass after.
  const std::optional<Identity> identity = node.identity_store->load();
  if (!identity) return;
  if (node.paused.load()) return;
  note_identity_key(node, *identity);

  const std::vector<std::string> ledgers = node.config.ledgers;
  for (const std::string& ledger : ledgers) {
    const auto due = schedule.next_sync.find(ledger);
    if (due != schedule.next_sync.end() && now < due->second) continue;
    const bool rest = sync_ledger(node, ledger);
    const std::uint64_t wait = rest ? jittered_ms(node.config.sync_interval_secs) : kCatchUpRetryMs;
    schedule.next_sync[ledger] = later(env.steady_ms(), wait);
    backlog.work(node, ledger, env);
    tend_copy(node, schedule, backlog);
  }

  if (now >= schedule.next_spot) {
    spot_check(node, env);
    schedule.next_spot = later(env.steady_ms(), jittered_ms(node.config.spot_check_interval_secs));
  }
  if (now >= schedule.next_check) {
    const std::uint64_t secs = run_check_cycle(node);
    schedule.next_check = later(env.steady_ms(), secs_to_ms(secs));
  }
  if (now >= schedule.next_me) {
    report_me(node);
    schedule.next_me = later(env.steady_ms(), kMeIntervalMs);
  }
}

class SystemEngineEnv final : public EngineEnv {
 public:
  std::uint64_t steady_ms() override {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) return whole_ms(ts.tv_sec, ts.tv_nsec);
    // Only a kernel without the boot clock gets here; its monotonic clock stands still while the
    // machine sleeps, which delays what falls due meanwhile but never stalls it.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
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
  detail::ContentBacklog backlog;
  schedule.next_spot = later(env.steady_ms(), jittered_ms(node->config.spot_check_interval_secs));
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
      run_pass(*node, schedule, backlog, env);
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
