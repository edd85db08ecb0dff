// A timed run, not a Google Benchmark: the CPU a caught-up node spends per second of wall time.
//
// Starts a devnet in a process of its own (so that its CPU is not counted), pairs the node with it
// through the node's own pairing, lets the engine catch both ledgers up with the real waits, then
// measures this process's CPU over a window of wall time (default 120 s) while the engine goes on:
// passes every 2 s, syncs every 90 to 135 s per ledger, the content backlog with its 3 s pauses,
// check cycles and the me report.
//
//   engine_idle_bench [--length N] [--grow-ms MS] [--seconds S]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "devnet_process.h"
#include "orvanta/allocator_tuning.h"
#include "orvanta/engine.h"
#include "orvanta/node_state.h"
#include "orvanta/pairing.h"

int main(int argc, char** argv) {
  std::uint64_t length = 200'000;
  std::uint64_t grow_ms = 0;
  std::uint64_t seconds = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--length") length = std::stoull(argv[i + 1]);
    if (arg == "--grow-ms") grow_ms = std::stoull(argv[i + 1]);
    if (arg == "--seconds") seconds = std::stoull(argv[i + 1]);
  }
  // Forked before this process starts any thread.
  bench::DevnetProcess net(
      devnet::Options{.ledger_length = length,
                      .growth_interval = std::chrono::milliseconds(grow_ms),
                      .service = devnet::NodeServiceSettings{.challenge_every = 1}});
  orvanta::tune_allocator_for_large_answers();  // as the program does at its start

  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("orvanta-idle-bench-{}", static_cast<long>(getpid()));
  std::filesystem::create_directories(dir);
  auto client = orvanta::http::HttpClient::create().value();
  auto db = orvanta::RegisterDb::open((dir / "register.db").string()).value();
  if (!db.apply_schema()) return 1;
  auto store = std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json");
  orvanta::NodeConfig config{.register_url = net.register_url(),
                             .headers_url = net.headers_url(),
                             .api_url = net.api_url()};
  orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
  orvanta::ApiClient api(config.api_url, client);
  auto node = std::make_shared<orvanta::NodeShared>(config, std::move(reg), std::move(api), store,
                                                    std::move(db));
  // The devnet confirms at the first poll; the poll runs here, without its wait.
  const orvanta::PairingEnv pairing{.poll_wait = [](std::chrono::seconds, std::stop_token) {},
                                    .spawn =
                                        [](std::function<void()> task) {
                                          task();
                                          return true;
                                        }};
  if (!orvanta::begin_pairing(node, "bench", pairing) || !store->load()) {
    std::fprintf(stderr, "pairing with the devnet failed\n");
    return 1;
  }

  auto [stop, receiver] = orvanta::make_engine_stop();
  std::thread engine(
      [node, r = std::move(receiver)]() mutable { orvanta::run_engine(node, std::move(r)); });

  const auto t0 = std::chrono::steady_clock::now();
  while (orvanta::status_snapshot(*node).state != "running") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double catch_up =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("caught up {} blocks per ledger in {:.1f} s (with the engine's 5 s pacing)\n", length,
             catch_up);
  std::fflush(stdout);

  const double cpu0 = bench::process_cpu_seconds();
  const auto w0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = bench::process_cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  const auto s = orvanta::status_snapshot(*node);
  fmt::print(
      "caught-up node: {:.3f} CPU s over {:.1f} wall s = {:.5f} CPU s per wall s "
      "(goal at most 0.002)\n",
      cpu, wall, cpu / wall);
  for (const auto& row : s.ledgers) {
    fmt::print("  {} tip {} content {} report {}\n", row.ledger, row.verified_tip.value_or(0),
               row.content_checked, row.last_report_ok.value_or(false));
  }

  stop.send(true);
  engine.join();
  std::filesystem::remove_all(dir);
  return 0;
}
