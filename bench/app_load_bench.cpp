// A timed run, not a Google Benchmark: the resident memory and the CPU of the real program with a
// caught-up node, its window open and then hidden.
//
// Runs inside a display and session bus of its own (with_display.sh, as the program's tests do):
//
//   app/tests/app/with_display.sh build/bench/app_load_bench [--seconds S] [--length N]
//                                                           [--settle S] [--maps]
//                                                           [--env NAME=VALUE]...
//
// Starts a devnet in this process and stores a paired identity in a fresh data folder, so the
// program starts connected; waits until it has reported both ledgers' heads (caught up), lets it
// settle, then reads /proc for the program and its WebKit helper processes: resident memory, and
// CPU per wall second over S seconds (default 120) with the window open, then again after closing
// it (which hides it). The devnet's work and the display server's are not counted. --maps lists
// the largest file mappings of each process by resident size; --env sets a variable for the
// program (to compare settings of its libraries).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_harness.h"
#include "devnet/devnet.h"
#include "orvanta/identity_store.h"
#include "orvanta/signing.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta::app_test;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Stat {
  std::string name;
  pid_t parent = 0;
  unsigned long long cpu_ticks = 0;  // user and system
};

// /proc/PID/stat: the name sits in parentheses and may hold blanks.
std::optional<Stat> read_stat(pid_t pid) {
  const std::string text = read_text(fmt::format("/proc/{}/stat", pid));
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // Fields from the state on: state(0) ppid(1) ... utime(11) stime(12).
  if (fields.size() < 13) return std::nullopt;
  return Stat{text.substr(open + 1, close - open - 1), std::stoi(fields[1]),
              std::stoull(fields[11]) + std::stoull(fields[12])};
}

// The program and every process below it (WebKit's web and network processes).
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto s = read_stat(std::stoi(name))) parent[std::stoi(name)] = s->parent;
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// A field of /proc/PID/status or smaps_rollup in kB.
long kb_field(const std::string& text, const std::string& key) {
  const auto at = text.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  return std::stol(text.substr(at + key.size() + 2));
}

struct Memory {
  long rss = 0, anon = 0, file = 0, shmem = 0, pss = 0;
};

Memory memory(pid_t pid) {
  const std::string status = "\n" + read_text(fmt::format("/proc/{}/status", pid));
  const std::string rollup = "\n" + read_text(fmt::format("/proc/{}/smaps_rollup", pid));
  return {kb_field(status, "VmRSS"), kb_field(status, "RssAnon"), kb_field(status, "RssFile"),
          kb_field(status, "RssShmem"), kb_field(rollup, "Pss")};
}

void print_maps(pid_t pid, std::size_t top) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::map<std::string, long> by_file;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, current);
      if (current.empty()) current = "[anonymous]";
    } else if (line.starts_with("Rss:")) {
      by_file[current] += std::stol(line.substr(4));
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [file, kb] : by_file) sorted.emplace_back(kb, file);
  std::sort(sorted.rbegin(), sorted.rend());
  for (std::size_t i = 0; i < std::min(top, sorted.size()); ++i) {
    fmt::print("      {:>7.1f} MB  {}\n", sorted[i].first / 1024.0, sorted[i].second);
  }
}

void print_memory(pid_t program, bool maps) {
  for (pid_t pid : process_tree(program)) {
    const auto s = read_stat(pid);
    const Memory m = memory(pid);
    fmt::print(
        "  {:<18} RSS {:6.1f} MB (anonymous {:5.1f}, files {:5.1f}, shared {:5.1f}), PSS {:6.1f} "
        "MB\n",
        s ? s->name : "?", m.rss / 1024.0, m.anon / 1024.0, m.file / 1024.0, m.shmem / 1024.0,
        m.pss / 1024.0);
    if (maps) print_maps(pid, 12);
  }
}

// CPU per wall second of each process of the tree over `seconds`.
void measure_cpu(pid_t program, int seconds, const char* what) {
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  std::map<pid_t, Stat> before;
  for (pid_t pid : process_tree(program)) {
    if (auto s = read_stat(pid)) before[pid] = *s;
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double total = 0;
  fmt::print("CPU per wall second over {:.1f} s, {}:\n", wall, what);
  for (const auto& [pid, first] : before) {
    const auto last = read_stat(pid);
    if (!last) continue;
    const double cpu = static_cast<double>(last->cpu_ticks - first.cpu_ticks) / ticks_per_second;
    total += cpu;
    fmt::print("  {:<18} {:6.2f} % of a core\n", first.name, 100.0 * cpu / wall);
  }
  fmt::print("  {:<18} {:6.2f} % of a core\n", "together", 100.0 * total / wall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120, settle = 15;
  std::uint64_t length = 2000;
  bool maps = false;
  std::map<std::string, std::optional<std::string>> env;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--seconds" && value) seconds = std::stoi(argv[++i]);
    if (arg == "--settle" && value) settle = std::stoi(argv[++i]);
    if (arg == "--length" && value) length = std::stoull(argv[++i]);
    if (arg == "--maps") maps = true;
    if (arg == "--env" && value) {
      const std::string setting = argv[++i];
      const auto eq = setting.find('=');
      if (eq != std::string::npos) env[setting.substr(0, eq)] = setting.substr(eq + 1);
    }
  }

  devnet::Devnet net(devnet::Options{.ledger_length = length});
  if (auto started = net.start(); !started) {
    fmt::print(stderr, "devnet: {}\n", started.error());
    return 1;
  }
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("orvanta-app-load-{}", static_cast<long>(getpid()));
  fs::create_directories(dir);
  auto keys = orvanta::SigningKeyPair::generate();
  const auto device = net.service().add_device(keys->public_key(), "bench");
  if (!orvanta::FileIdentityStore(dir / "identity.json")
           .save(orvanta::Identity{.device_id = device.device_id,
                                   .node_token = device.node_token,
                                   .secret_key = keys->seed_hex(),
                                   .username = "bench"})) {
    fmt::print(stderr, "the identity could not be stored\n");
    return 1;
  }

  env.insert({{"ORVANTA_DATA", dir.string()},
              {"ORVANTA_FILE_SECRETS", "1"},
              {"ORVANTA_API", net.api_url()},
              {"ORVANTA_REGISTER", net.register_url()},
              {"ORVANTA_CHUNKS", net.headers_url()},
              {"ORVANTA_LOG", "warn"},
              {"NO_AT_BRIDGE", "1"}});
  Child program({ORVANTA_APP_BINARY}, dir / "program.log", env);
  Bus bus;
  XScreen display;
  std::optional<XWindow> window;
  if (!wait_until([&] { return bus.program_ready(); }) || !wait_until([&] {
        window = display.main_window();
        return window && display.viewable(*window);
      })) {
    fmt::print(stderr, "the program did not start:\n{}\n", program.log());
    return 1;
  }
  const pid_t pid = [&] {
    // The program is this process's only child.
    for (pid_t p : process_tree(::getpid())) {
      if (p != ::getpid()) return p;
    }
    return pid_t{0};
  }();

  // Caught up once the node has reported both ledgers' heads.
  const auto t0 = Clock::now();
  const bool caught_up = wait_until(
      [&] {
        int heads = 0;
        for (const auto& check : net.service().checks()) {
          heads += check.height + 1 == length && check.accepted ? 1 : 0;
        }
        return heads >= 2;
      },
      std::chrono::seconds(180));
  if (!caught_up) {
    fmt::print(stderr, "the node did not catch up:\n{}\n", program.log());
    return 1;
  }
  fmt::print("caught up {} blocks per ledger {:.1f} s after the window showed\n", length,
             std::chrono::duration<double>(Clock::now() - t0).count());
  std::this_thread::sleep_for(std::chrono::seconds(settle));

  fmt::print("Resident memory, window open:\n");
  print_memory(pid, maps);
  measure_cpu(pid, seconds, "window open");

  display.request_close(*window);
  if (!wait_until([&] { return !display.viewable(*window); })) {
    fmt::print(stderr, "the window did not hide\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  measure_cpu(pid, seconds, "window hidden");
  fmt::print("Resident memory, window hidden:\n");
  print_memory(pid, false);

  bus.activate("quit");
  const auto status = program.wait_exit(std::chrono::seconds(30));
  fs::remove_all(dir);
  return status == 0 ? 0 : 1;
}
