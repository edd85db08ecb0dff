// orvanta-sync-demo: starts a simulated network on loopback, gives the node an identity paired
// with it, and runs the node's ledger synchronisation against it pass after pass, printing the
// ledger rows and the event log as they change. Faults in the devnet's text form may be given to
// show alarms (for example --fault rewrite-block,ledger=cold:zor,height=100 --fault-after 3).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "devnet/devnet.h"
#include "orvanta/node_state.h"
#include "orvanta/signing.h"
#include "orvanta/sync.h"

namespace {

// Set by the signal handlers and read by the pass loop in main. It is atomic because a signal can
// arrive at any point, and a plain bool would give no guarantee that the loop sees the write.
std::atomic<bool> stop{false};

// Prints one line with a column group per ledger, without a newline before the end so that main
// can put the pass number and timing in front of it.
void print_status(const orvanta::StatusSnapshot& s) {
  fmt::print("state {:<9}", s.state);
  for (const auto& row : s.ledgers) {
    // The pair is verified tip over register tip, with "-" for one that is not known yet. A row
    // verified to 99 of 120 with 100 blocks prints as "99/120 blocks 100", and a problem adds
    // ALARM and its text.
    fmt::print(" | {} {}/{} blocks {}{}", row.ledger,
               row.verified_tip ? std::to_string(*row.verified_tip) : "-",
               row.register_tip ? std::to_string(*row.register_tip) : "-", row.blocks,
               row.problem ? " ALARM " + *row.problem : "");
  }
  fmt::print("\n");
}

// Returns 2, the exit code for bad arguments, so main can return the call directly; failures while
// starting up give 1 instead.
int usage() {
  std::fputs(
      "usage: orvanta-sync-demo [--length N] [--grow-ms MS] [--passes N] [--fault SPEC]...\n"
      "                         [--fault-after PASS]\n"
      "  --length N        blocks per ledger at start (default 25000)\n"
      "  --grow-ms MS      the register adds a block per ledger every MS ms (default 2000)\n"
      "  --passes N        stop after N passes (default: run until Ctrl-C)\n"
      "  --fault SPEC      a devnet fault (see orvanta-devnet --help), switched on at\n"
      "  --fault-after P   pass P (default 3)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t length = 25'000;
  std::uint64_t grow_ms = 2000;
  std::uint64_t passes = 0;
  std::uint64_t fault_after = 3;
  std::vector<devnet::Fault> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value matches no branch below and ends in the usage text,
    // so argv[++i] never steps past the arguments.
    const bool has_value = i + 1 < argc;
    if (arg == "--length" && has_value) {
      length = std::stoull(argv[++i]);
    } else if (arg == "--grow-ms" && has_value) {
      grow_ms = std::stoull(argv[++i]);
    } else if (arg == "--passes" && has_value) {
      passes = std::stoull(argv[++i]);
    } else if (arg == "--fault-after" && has_value) {
      fault_after = std::stoull(argv[++i]);
    } else if (arg == "--fault" && has_value) {
      // Parsed before the network starts, so a malformed fault ends the run with its own message
      // and nothing to clean up.
      auto fault = devnet::parse_fault(argv[++i]);
      if (!fault) {
        fmt::print(stderr, "orvanta-sync-demo: {}\n", fault.error());
        return 2;
      }
      faults.push_back(*fault);
    } else {
      return usage();
    }
  }
  // The handlers only set the flag. The loop tests it between passes, so Ctrl-C lets the current
  // pass and its pause finish, and the summary and directory removal still run.
  std::signal(SIGINT, [](int) { stop = true; });
  std::signal(SIGTERM, [](int) { stop = true; });

  // Declared before the client and the node, so it is destroyed after them and the simulated
  // network outlives its users.
  devnet::Devnet net(devnet::Options{.ledger_length = length,
                                     .growth_interval = std::chrono::milliseconds(grow_ms)});
  if (auto started = net.start(); !started) {
    fmt::print(stderr, "orvanta-sync-demo: devnet: {}\n", started.error());
    return 1;
  }
  fmt::print("devnet on {} with {} blocks per ledger\n", net.base_url(), length);

  // The process id keeps demos running at the same time from sharing a register copy or an
  // identity file.
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("orvanta-demo-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(dir);
  auto client = orvanta::http::HttpClient::create();
  auto db = orvanta::RegisterDb::open((dir / "register.db").string());
  // The order matters: db is tested before apply_schema is called through it.
  if (!client || !db || !db->apply_schema()) {
    fmt::print(stderr, "orvanta-sync-demo: set-up failed\n");
    return 1;
  }
  auto store = std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json");
  auto keys = orvanta::SigningKeyPair::generate();
  // Pairing comes before the save because the identity file needs the device id and token it
  // returns. The network gets only the public key; the secret seed goes to the node's store.
  const auto device = net.service().add_device(keys->public_key(), "demo");
  (void)store->save(orvanta::Identity{.device_id = device.device_id,
                                      .node_token = device.node_token,
                                      .secret_key = keys->seed_hex(),
                                      .username = "demo"});
  fmt::print("paired as device {} (user demo); copy in {}\n\n", device.device_id, dir.string());

  orvanta::NodeConfig config{.register_url = net.register_url(),
                             .headers_url = net.headers_url(),
                             .api_url = net.api_url()};
  orvanta::RegisterClient reg(config.register_url, config.headers_url, *client);
  orvanta::ApiClient api(config.api_url, *client);
  // reg, api and *db are moved from here, so later code must reach them through node.
  orvanta::NodeShared node(config, std::move(reg), std::move(api), store, std::move(*db));
  node.status.state = "syncing";

  std::size_t events_seen = 0;
  // Passes count from 1, and a limit of 0 means no limit.
  for (std::uint64_t pass = 1; !stop && (passes == 0 || pass <= passes); ++pass) {
    // Equality switches the faults on once, all together, before that pass syncs. With --passes 2
    // and the default of 3 they never come on, nor with --fault-after 0.
    if (pass == fault_after) {
      for (const auto& f : faults) {
        net.add_fault(f);
        fmt::print("-- fault switched on: {}\n", devnet::fault_kind_name(f.kind));
      }
    }
    const auto started = std::chrono::steady_clock::now();
    bool all_caught_up = true;
    for (const auto& ledger : node.config.ledgers) {
      // sync_ledger stands first in the && so that it runs for every ledger; the other way round,
      // one ledger still behind would skip all those after it.
      all_caught_up = orvanta::sync_ledger(node, ledger) && all_caught_up;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    const auto snap = orvanta::status_snapshot(node);
    fmt::print("pass {:>3} ({:>5} ms) ", pass, ms);
    print_status(snap);
    // Events are newest first; print the ones that arrived in this pass, oldest first.
    const std::size_t total = snap.events.size();
    // The new events are the first total - events_seen entries, walked backwards. With 3 seen and
    // 5 now, i starts at 2 and entries 1 and 0 are printed; with nothing new the body never runs.
    for (std::size_t i = std::min(total, total - std::min(total, events_seen)); i-- > 0;) {
      fmt::print("   [{}] {}\n", snap.events[i].kind, snap.events[i].text);
    }
    events_seen = total;
    // Catching up, the engine comes back after 5 s; here a short pause keeps the demo brisk.
    std::this_thread::sleep_for(all_caught_up ? std::chrono::seconds(3)
                                              : std::chrono::milliseconds(200));
  }
  fmt::print("\n{} alarms reached the node service\n", net.service().alarms().size());
  std::filesystem::remove_all(dir);
  return 0;
}
