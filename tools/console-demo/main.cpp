// orvanta-console-demo: starts a simulated network on loopback, gives the node an identity paired
// with it and runs the node's engine against it, printing the ledger rows and every event as they
// change. Once the node has caught up, a fault is switched on in the network so that the node
// raises its alarm (by default a block with a broken operator signature a few heights above the
// register's head of cold:zor).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "devnet/devnet.h"
#include "orvanta/allocator_tuning.h"
#include "orvanta/engine.h"
#include "orvanta/node_state.h"
#include "orvanta/signing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal handlers and polled by the main loop, so that Ctrl-C still leads through the
// engine's stop and the removal of the directory.
std::atomic<bool> interrupted{false};

// Renders one ledger as verified tip/register tip, with "-" for a tip not known yet, as in
// "cold:zor 120/-", and appends the alarm text only when the row has a problem.
std::string row_text(const orvanta::LedgerStatus& row) {
  auto opt = [](const std::optional<std::uint64_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
  };
  return fmt::format("{} {}/{} content {}{}", row.ledger, opt(row.verified_tip),
                     opt(row.register_tip), row.content_checked,
                     row.problem ? " ALARM " + *row.problem : "");
}

// The main loop prints this line whenever it differs from the last one, so a value that changes on
// each poll would make it print on each poll.
std::string status_line(const orvanta::StatusSnapshot& s) {
  std::string line = fmt::format("state {:<9}", s.state);
  for (const auto& row : s.ledgers) line += " | " + row_text(row);
  return line;
}

int usage() {
  std::fputs(
      "usage: orvanta-console-demo [--length N] [--grow-ms MS] [--sync-secs S] [--seconds S]\n"
      "                            [--fault SPEC]... [--fault-after S]\n"
      "  --length N       blocks per ledger at start (default 25000)\n"
      "  --grow-ms MS     the register adds a block per ledger every MS ms (default 1000)\n"
      "  --sync-secs S    seconds between two syncs of a caught-up ledger (default 10; the\n"
      "                   node itself waits 90 to 135 s)\n"
      "  --seconds S      stop after S seconds (default: run until Ctrl-C)\n"
      "  --fault SPEC     a devnet fault (see orvanta-devnet --help); without one, a block with\n"
      "                   a broken signature 5 heights above cold:zor's head\n"
      "  --fault-after S  switch the faults on S seconds after the node first caught up\n"
      "                   (default 5)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::tune_allocator_for_large_answers();  // as the desktop program does at its start
  std::uint64_t length = 25'000;
  std::uint64_t grow_ms = 1000;
  std::uint64_t sync_secs = 10;
  std::uint64_t seconds = 0;
  std::uint64_t fault_after = 5;
  std::vector<devnet::Fault> faults;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // An option given last without its value matches no branch below and ends in the usage text,
      // as an unknown option does.
      const bool has_value = i + 1 < argc;
      if (arg == "--length" && has_value) {
        length = std::stoull(argv[++i]);
      } else if (arg == "--grow-ms" && has_value) {
        grow_ms = std::stoull(argv[++i]);
      } else if (arg == "--sync-secs" && has_value) {
        sync_secs = std::stoull(argv[++i]);
      } else if (arg == "--seconds" && has_value) {
        seconds = std::stoull(argv[++i]);
      } else if (arg == "--fault-after" && has_value) {
        fault_after = std::stoull(argv[++i]);
      } else if (arg == "--fault" && has_value) {
        auto fault = devnet::parse_fault(argv[++i]);
        if (!fault) {
          fmt::print(stderr, "orvanta-console-demo: {}\n", fault.error());
          return 2;
        }
        faults.push_back(*fault);
      } else {
        return usage();
      }
    }
  } catch (const std::exception&) {
    // std::stoull throws for text that does not start with a number and for one out of range; both
    // end here.
    return usage();
  }
  std::signal(SIGINT, [](int) { interrupted = true; });
  std::signal(SIGTERM, [](int) { interrupted = true; });

  // The port keeps its default of 0, a free one chosen by the system, so several demos can run
  // side by side. A `--grow-ms` of 0 turns growth off.
  devnet::Devnet net(devnet::Options{
      .ledger_length = length,
      .growth_interval = std::chrono::milliseconds(grow_ms),
      // Every check answer carries a challenge, and the node reports every 30 s, so that the
      // demo shows challenge answers within its first minutes.
      .service = devnet::NodeServiceSettings{.challenge_every = 1, .next_in_seconds = 30}});
  // Must come before the URLs are read below, since the port is chosen only when the server starts
  // listening.
  if (auto started = net.start(); !started) {
    fmt::print(stderr, "orvanta-console-demo: devnet: {}\n", started.error());
    return 1;
  }
  fmt::print("devnet on {} with {} blocks per ledger, growing every {} ms\n", net.base_url(),
             length, grow_ms);

  // The process id keeps the directories of simultaneous runs apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("orvanta-demo-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(dir);
  auto client = orvanta::http::HttpClient::create();
  auto db = orvanta::RegisterDb::open((dir / "register.db").string());
  auto keys = orvanta::SigningKeyPair::generate();
  // The order matters: the schema is applied only once the database is known to have opened.
  if (!client || !db || !db->apply_schema() || !keys) {
    fmt::print(stderr, "orvanta-console-demo: set-up failed\n");
    return 1;
  }
  auto store = std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json");
  // The service gets the public key and the stored identity the seed of the same pair, together
  // with the id and token issued here; the two sides have to match for the node to count as
  // paired.
  const auto device = net.service().add_device(keys->public_key(), "demo");
  if (!store->save(orvanta::Identity{.device_id = device.device_id,
                                     .node_token = device.node_token,
                                     .secret_key = keys->seed_hex(),
                                     .username = "demo"})) {
    fmt::print(stderr, "orvanta-console-demo: the identity could not be stored\n");
    return 1;
  }
  fmt::print("paired as device {} (user demo); copy in {}\n\n", device.device_id, dir.string());

  orvanta::NodeConfig config{.register_url = net.register_url(),
                             .headers_url = net.headers_url(),
                             .api_url = net.api_url(),
                             .sync_interval_secs = sync_secs};
  orvanta::RegisterClient reg(config.register_url, config.headers_url, *client);
  orvanta::ApiClient api(config.api_url, *client);
  // Takes over the opened database, so `db` must not be used after this line.
  auto node = std::make_shared<orvanta::NodeShared>(config, std::move(reg), std::move(api), store,
                                                    std::move(*db));
  // Written before the engine thread exists, so no other thread can be reading the status yet.
  node->status.state = "syncing";
  node->status.username = "demo";

  auto [stop, stop_receiver] = orvanta::make_engine_stop();
  // The thread holds its own reference to the node. The lambda is mutable because the receiver is
  // moved out of its capture.
  std::thread engine([node, receiver = std::move(stop_receiver)]() mutable {
    orvanta::run_engine(node, std::move(receiver));
  });

  const auto started = Clock::now();
  std::optional<Clock::time_point> caught_up;
  bool faults_on = false;
  std::string last_line;
  std::optional<orvanta::EventEntry> newest_seen;
  while (!interrupted) {
    const auto elapsed = Clock::now() - started;
    if (seconds > 0 && elapsed >= std::chrono::seconds(seconds)) break;
    const auto snap = orvanta::status_snapshot(*node);
    // Recorded once: if the state later leaves "running", neither this time nor the fault
    // countdown starts again.
    if (!caught_up && snap.state == "running") {
      caught_up = Clock::now();
      fmt::print("-- caught up after {:.1f} s\n", std::chrono::duration<double>(elapsed).count());
    }
    // Counts from the moment of catching up, not from program start; with `--fault-after 0` the
    // faults go on in the same pass.
    if (caught_up && !faults_on && Clock::now() - *caught_up >= std::chrono::seconds(fault_after)) {
      faults_on = true;
      if (faults.empty()) {
        // The head is read now because the register has been growing: a head of 25010 puts the
        // fault at 25015, which the node meets only after five more blocks.
        const auto head = net.head_height("cold:zor").value_or(0);
        faults.push_back(
            devnet::Fault::block(devnet::FaultKind::kBadSignature, "cold:zor", head + 5));
      }
      for (const auto& f : faults) {
        net.add_fault(f);
        fmt::print("-- fault switched on: {} {} {}\n", devnet::fault_kind_name(f.kind), f.ledger,
                   f.height);
      }
    }
    const std::string line = status_line(snap);
    if (line != last_line) {
      fmt::print("{:>6.1f} s  {}\n", std::chrono::duration<double>(elapsed).count(), line);
      last_line = line;
    }
    // Events are newest first; print those above the newest one printed before, oldest first.
    std::size_t fresh = 0;
    // With events E5, E4, E3 and E3 printed last, `fresh` stops at 2, and the loop below prints
    // E4, then E5. On the first pass, or when the remembered event is no longer in the list, the
    // whole list counts as fresh.
    while (fresh < snap.events.size() && !(newest_seen && snap.events[fresh] == *newest_seen)) {
      ++fresh;
    }
    // Testing before decrementing lets the unsigned index run down to 0 without wrapping; with
    // `fresh` at 0 the body never runs.
    for (std::size_t i = fresh; i-- > 0;) {
      fmt::print("          [{}] {}\n", snap.events[i].kind, snap.events[i].text);
    }
    if (!snap.events.empty()) newest_seen = snap.events.front();
    // The poll interval also bounds how long a signal waits to be noticed, and a status that comes
    // and goes between two polls is not printed.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  // The stop has to be sent before the join, which otherwise would wait for an engine that was
  // never told to end.
  stop.send(true);
  fmt::print("\nstopping the engine after its current pass...\n");
  // Joining comes before the counts and the clean-up: the totals then include what the last pass
  // reported, and the engine no longer uses the database when its directory is deleted. A
  // std::thread destroyed while still joinable would also terminate the program.
  engine.join();
  fmt::print("{} alarms and {} check reports reached the node service\n",
             net.service().alarms().size(), net.service().checks().size());
  std::filesystem::remove_all(dir);
  return 0;
}
