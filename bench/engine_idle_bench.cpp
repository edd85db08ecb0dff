// A timed run, not a Google Benchmark: the CPU a caught-up node spends per second of wall time.
//
// Starts orvanta-devnet as a process of its own (so that its CPU is not counted), lets the node's
// engine catch both ledgers up with the real waits, then measures this process's user and system
// CPU over a window of wall time (default 120 s) while the engine goes on: passes every 2 s,
// syncs every 90 to 135 s per ledger, the content backlog with its 3 s pauses, check cycles and
// the me report.
//
//   engine_idle_bench [--length N] [--grow-ms MS] [--seconds S]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "orvanta/engine.h"
#include "orvanta/node_state.h"
#include "orvanta/signing.h"

extern char** environ;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Devnet {
  pid_t pid = -1;
  std::string register_url, headers_url, api_url;
};

// Starts the devnet program beside this one and reads the three addresses it prints.
Devnet start_devnet(const std::filesystem::path& program, std::uint64_t length,
                    std::uint64_t grow_ms) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string length_arg = std::to_string(length);
  const std::string grow_arg = std::to_string(grow_ms);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()),
                  const_cast<char*>("--length"),
                  const_cast<char*>(length_arg.c_str()),
                  const_cast<char*>("--grow-every"),
                  const_cast<char*>(grow_arg.c_str()),
                  const_cast<char*>("--challenge-every"),
                  const_cast<char*>("1"),
                  nullptr};
  Devnet net;
  if (posix_spawn(&net.pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", path.c_str());
    std::exit(1);
  }
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  char line[512];
  while ((net.api_url.empty() || net.register_url.empty() || net.headers_url.empty()) &&
         std::fgets(line, sizeof line, in)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto value = [&](std::string_view key) { return text.substr(key.size()); };
    if (text.starts_with("ORVANTA_REGISTER=")) net.register_url = value("ORVANTA_REGISTER=");
    if (text.starts_with("ORVANTA_CHUNKS=")) net.headers_url = value("ORVANTA_CHUNKS=");
    if (text.starts_with("ORVANTA_API=")) net.api_url = value("ORVANTA_API=");
  }
  return net;
}

// Pairs through the devnet's own pairing: start, then one poll connects.
bool pair(orvanta::NodeShared& node, orvanta::FileIdentityStore& store) {
  auto keys = orvanta::SigningKeyPair::generate();
  const std::uint64_t ts = node.api.next_ts();
  orvanta::json::Value body = orvanta::json::Value::object();
  body["name"] = "bench";
  body["os"] = "linux";
  body["publicKey"] = keys->public_key_hex();
  body["sig"] = orvanta::sign_hex(*keys, orvanta::pair_signed_text(keys->public_key_hex(), ts));
  body["ts"] = ts;
  body["version"] = "0.1.1";
  auto started = orvanta::send_backend_request(orvanta::pairing_start_request(node.api, body));
  if (!started) return false;
  auto info = orvanta::PairingStarted::from_value(*started);
  if (!info) return false;
  auto polled = orvanta::send_backend_request(
      orvanta::pairing_poll_request(node.api, info->pairing_id, info->poll_token));
  if (!polled) return false;
  auto answer = orvanta::PollAnswer::from_value(*polled);
  if (!answer || !answer->device_id || !answer->node_token) return false;
  return store
      .save(orvanta::Identity{.device_id = *answer->device_id,
                              .node_token = *answer->node_token,
                              .secret_key = keys->seed_hex(),
                              .username = answer->username})
      .has_value();
}

}  // namespace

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
  const auto self = std::filesystem::canonical("/proc/self/exe");
  const auto devnet_program = self.parent_path().parent_path() / "tools/devnet/orvanta-devnet";
  Devnet net = start_devnet(devnet_program, length, grow_ms);

  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("orvanta-idle-bench-{}", static_cast<long>(getpid()));
  std::filesystem::create_directories(dir);
  auto client = orvanta::http::HttpClient::create().value();
  auto db = orvanta::RegisterDb::open((dir / "register.db").string()).value();
  if (!db.apply_schema()) return 1;
  auto store = std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json");
  orvanta::NodeConfig config{
      .register_url = net.register_url, .headers_url = net.headers_url, .api_url = net.api_url};
  orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
  orvanta::ApiClient api(config.api_url, client);
  auto node = std::make_shared<orvanta::NodeShared>(config, std::move(reg), std::move(api), store,
                                                    std::move(db));
  if (!pair(*node, *store)) {
    std::fprintf(stderr, "pairing with the devnet failed\n");
    return 1;
  }
  node->status.state = "syncing";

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

  const double cpu0 = cpu_seconds();
  const auto w0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_seconds() - cpu0;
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
  kill(net.pid, SIGTERM);
  waitpid(net.pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
