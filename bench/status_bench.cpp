// The page's `status` command as the window calls it every 2 seconds: the snapshot under the
// status lock and the JSON record written from it, for a node with a full event log (50 entries)
// and two busy ledgers. Reported as time per call and as its share of the 2-second poll.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "autostart_entry.h"
#include "command_runtime.h"
#include "commands.h"
#include "orvanta/node_state.h"
#include "package_runtime.h"
#include "status_record.h"
#include "url_opener.h"

namespace {

using namespace orvanta;

// A node whose status looks like one that has run for a day: both ledgers synchronised and
// reported, a `me` record, the event log full, a last error.
std::shared_ptr<NodeShared> busy_node() {
  auto client = http::HttpClient::create();
  if (!client) std::abort();
  auto db = RegisterDb::open(":memory:");
  if (!db) std::abort();
  const auto dir = std::filesystem::temp_directory_path() / "orvanta-status-bench";
  NodeConfig config{.register_url = "http://127.0.0.1:9/ledger",
                    .headers_url = "http://127.0.0.1:9/headers",
                    .api_url = "http://127.0.0.1:9"};
  RegisterClient reg(config.register_url, config.headers_url, *client);
  ApiClient api(config.api_url, *client);
  auto node = std::make_shared<NodeShared>(
      config, std::move(reg), std::move(api),
      std::make_shared<FileIdentityStore>(dir / "identity.json"), std::move(*db));

  std::uint64_t at = 1'767'225'600'000;
  for (auto& row : node->status.ledgers) {
    row.register_tip = 1'234'567;
    row.verified_tip = 1'234'566;
    row.verified_hash = std::string(64, 'a');
    row.blocks = 1'234'567;
    row.content_checked = 98'765;
    row.last_report_ok = true;
    row.last_report_at = at;
  }
  node->status.state = "running";
  node->status.username = "mia";
  node->status.me = json::parse_value(R"({"todayMinutes":95,"challengesToday":{"ok":4,"total":5},)"
                                      R"("network":{"active":1234},"reward":{"boostPercent":10,)"
                                      R"("cpCapPerDay":120,"minHoursPerDay":4,"payout":false},)"
                                      R"("boostHoursToday":1.5,"username":"mia"})")
                        .value();
  node->status.last_error = "Netz: Couldn't connect to server";
  for (int i = 0; i < 60; ++i) {
    node->status.events.insert(
        node->status.events.begin(),
        EventEntry{.at = at + static_cast<std::uint64_t>(i) * 90'000,
                   .kind = i % 7 == 0 ? "warn" : "ok",
                   .text = fmt::format("Stichprobe cold:zor Höhe {} bestanden", 1'200'000 + i)});
  }
  node->status.events.resize(kMaxEvents);
  return node;
}

struct NoShell final : UrlOpener, AutostartEntry, PackageRuntime {
  std::expected<void, std::string> open(const std::string&) override { return {}; }
  std::expected<bool, std::string> is_enabled() override { return false; }
  std::expected<void, std::string> enable() override { return {}; }
  std::expected<void, std::string> disable() override { return {}; }
  bool has_package_identity() override { return false; }
  bool is_startup_task_activation() override { return false; }
  std::expected<std::unique_ptr<StartupTask>, std::string> get_startup_task() override {
    return std::unexpected(std::string("none"));
  }
};

// The share of the page's 2-second poll that one call takes.
benchmark::Counter share_of_poll() {
  return benchmark::Counter(
      2.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StatusCommand(benchmark::State& state) {
  AppState app{.node = busy_node(), .stop = make_engine_stop().first};
  NoShell shell;
  ShellFacilities facilities{shell, shell, shell};
  std::size_t bytes = 0;
  for (auto _ : state) {
    dispatch_command(app, facilities, "status", std::string("{}"), [&](CommandResult result) {
      if (!result) std::abort();
      bytes = result->size();
      benchmark::DoNotOptimize(result);
    });
  }
  state.counters["record_bytes"] = static_cast<double>(bytes);
  state.counters["share_of_2s_poll"] = share_of_poll();
}
BENCHMARK(BM_StatusCommand);

void BM_StatusSnapshotOnly(benchmark::State& state) {
  const auto node = busy_node();
  for (auto _ : state) benchmark::DoNotOptimize(status_snapshot(*node));
}
BENCHMARK(BM_StatusSnapshotOnly);

void BM_StatusRecordOnly(benchmark::State& state) {
  const auto snapshot = status_snapshot(*busy_node());
  for (auto _ : state) benchmark::DoNotOptimize(status_record_json(snapshot));
}
BENCHMARK(BM_StatusRecordOnly);

}  // namespace

BENCHMARK_MAIN();
