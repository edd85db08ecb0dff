// A timed run, not a Google Benchmark: the resident memory of a caught-up node while its register
// serves hostile bodies, and once the register behaves again.
//
//   build/bench/hostile_memory_bench [--length N] [--maps]
//
// A devnet of N blocks per ledger (default 20,000) and a register of its own in front of it run
// in a process of their own, so the figures are the node's alone. The node works on a thread of
// its own, as the engine does: it catches up both ledgers and makes a few honest passes (a sync
// of each ledger and three content checks); its resident memory then is the baseline. Then for
// every read (statistics, page, single block, header chunk) and every body, one at a time:
//
//   honest    the register's own answer, to tell the node's own growth from what a body leaves
//   huge      a body announced as 1 GiB, sent at full speed
//   endless   a body without end (chunked, never finished)
//   gzip      a gzip body without end whose pieces decode to a thousand times their size
//   at-limit  an honest answer padded with white space (blank lines in a chunk) to the read's
//             limit, so that it is read and parsed whole
//   tiny      a body of the read's limit packed with the smallest records the read builds
//
// it takes the peak of resident memory (VmHWM, reset before each case) while the node makes the
// read, and the resident memory (VmRSS, and of it the anonymous part) after two honest passes
// once the register behaves. All are MB above the baseline; the goals: a peak at most 32 MB above
// it, and back within 8 MB of it. --maps lists the mappings with more than 1 MB resident after
// each case. The exit status is 2 when a goal is missed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "backend/gzip_stream.h"
#include "devnet/devnet.h"
#include "orvanta/allocator_tuning.h"
#include "orvanta/content_check.h"
#include "orvanta/node_state.h"
#include "orvanta/register_client.h"
#include "orvanta/sync.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLedgers = {"cold:zor", "cold:zoc"};
constexpr const char* kZor = "cold:zor";
using orvanta::testing::GzipStream;

constexpr std::size_t kHugeBytes = std::size_t{1} << 30;

// The register in the child process: the devnet's answers, except that the read named by the
// last /control call gets the hostile body named there.
struct HostileMode {
  std::string endpoint;  // "stats", "page", "block", "chunk"; empty: honest
  std::string kind;
};

std::string endpoint_of(const std::string& path) {
  if (path == devnet::kRegisterPath) return "stats";
  if (path == std::string(devnet::kRegisterPath) + "/blocks") return "page";
  if (path.starts_with(std::string(devnet::kRegisterPath) + "/block/")) return "block";
  if (path.starts_with(devnet::kHeadersPath)) return "chunk";
  return "";
}

// `piece` repeated to at least `size` bytes.
std::string repeated(const std::string& piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

// A body of the read's limit packed with the smallest records it reads: rows of empty fields for
// a chunk, blocks of empty fields for a page, a long array of zeros in the statistics (passed
// over, before the honest members) and as a single block (parsed whole).
std::string tiny_records(const std::string& endpoint, const std::string& honest,
                         std::size_t limit) {
  std::string head;
  std::string item;
  std::string tail;
  if (endpoint == "chunk") {
    item = "9,,,,,,,\n";
  } else if (endpoint == "page") {
    head = "{\"blocks\":[";
    item = "[[\"\",\"cold:zor\",\"9\",\"\",\"\",\"\",\"\"],\"\",\"\"],";
    tail = "[[\"\",\"cold:zor\",\"9\",\"\",\"\",\"\",\"\"],\"\",\"\"]]}";
  } else {
    // The honest members follow, so the statistics still name the operator's key.
    head = "{\"x\":[";
    item = "0,";
    tail = "0]," + honest.substr(honest.find('{') + 1);
  }
  std::string body = head;
  while (body.size() + item.size() + tail.size() <= limit) body += item;
  return body + tail;
}

void serve_hostile(const std::string& kind, const std::string& honest, std::size_t limit,
                   httplib::Response& res, const std::string& endpoint) {
  // Not a text type, which the server library would compress on its own.
  const char* type = "application/octet-stream";
  const auto piece = std::make_shared<std::string>(repeated(honest, 64 * 1024));
  if (kind == "huge") {
    res.set_content_provider(kHugeBytes, type,
                             [piece](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(piece->data(), std::min(length, piece->size()));
                             });
  } else if (kind == "endless") {
    res.set_chunked_content_provider(type, [piece](std::size_t, httplib::DataSink& sink) {
      return sink.write(piece->data(), piece->size());
    });
  } else if (kind == "gzip") {
    res.set_header("Content-Encoding", "gzip");
    auto stream = std::make_shared<GzipStream>();
    const auto big = std::make_shared<std::string>(repeated(*piece, 1024 * 1024));
    res.set_chunked_content_provider(type, [stream, big](std::size_t, httplib::DataSink& sink) {
      const std::string out = stream->compress(*big);
      return sink.write(out.data(), out.size());
    });
  } else if (kind == "tiny") {
    res.set_content(tiny_records(endpoint, honest, limit), type);
  } else {  // at-limit: white space after a JSON document is allowed, blank lines after a chunk
    std::string body = honest;
    body.resize(limit, endpoint == "chunk" ? '\n' : ' ');
    res.set_content(body, type);
  }
}

[[noreturn]] void run_register(std::uint64_t length, int ready_fd, int control_fd) {
  devnet::Devnet net(devnet::Options{.ledger_length = length});
  std::mutex mutex;
  HostileMode mode;
  httplib::Server server;
  server.Get("/control", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    mode = HostileMode{req.get_param_value("endpoint"), req.get_param_value("kind")};
    res.status = 204;
  });
  server.Get("/grow", [&](const httplib::Request& req, httplib::Response& res) {
    const auto blocks = std::stoull(req.get_param_value("blocks"));
    for (const auto& ledger : kLedgers) net.grow(ledger, blocks);
    res.status = 204;
  });
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    devnet::Request request{.method = "GET", .path = req.path};
    for (const auto& [key, value] : req.params) request.params[key] = value;
    const devnet::Answer answer = net.handle(request);
    const std::string endpoint = endpoint_of(req.path);
    HostileMode now;
    {
      std::lock_guard lock(mutex);
      now = mode;
    }
    if (!endpoint.empty() && endpoint == now.endpoint && now.kind != "honest" &&
        answer.status == 200) {
      const std::size_t limit =
          endpoint == "chunk" ? orvanta::kChunkAnswerLimit : orvanta::kRegisterAnswerLimit;
      serve_hostile(now.kind, answer.body, limit, res, endpoint);
      return;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  (void)!::write(ready_fd, &port, sizeof port);
  char byte;
  while (::read(control_fd, &byte, 1) > 0) {
  }
  server.stop();
  listener.join();
  ::_exit(0);
}

struct Memory {
  double rss_mb = 0;
  double peak_mb = 0;
  double anon_mb = 0;  // of rss_mb, what is not a file's pages
};

Memory memory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  Memory out;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) out.rss_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("VmHWM:")) out.peak_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("RssAnon:")) out.anon_mb = std::stod(line.substr(8)) / 1024.0;
  }
  return out;
}

// The mappings of this process with more than 1 MB resident, largest first.
void print_maps() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  std::string name;
  std::vector<std::pair<double, std::string>> maps;
  while (std::getline(in, line)) {
    const std::string first = line.substr(0, line.find(' '));
    if (!first.ends_with(':')) {
      name = line;
    } else if (first == "Rss:") {
      const double mb = std::stod(line.substr(4)) / 1024.0;
      if (mb > 1.0) maps.emplace_back(mb, name);
    }
  }
  std::ranges::sort(maps, std::greater<>());
  for (const auto& [mb, map] : maps) fmt::print("    {:>7.1f} MB  {}\n", mb, map);
}

// The peak of resident memory starts again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One long-lived thread that runs what it is given, one task at a time, as the node's engine
// thread does: its reads and what they free use the memory pools of a thread of their own.
class EngineThread {
 public:
  EngineThread()
      : thread_([this](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          while (true) {
            changed_.wait(lock, [&] { return task_ || stop.stop_requested(); });
            if (!task_) return;
            lock.unlock();
            task_();
            lock.lock();
            task_ = nullptr;
            changed_.notify_all();
          }
        }) {}
  ~EngineThread() {
    thread_.request_stop();
    changed_.notify_all();
  }

  void run(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    task_ = std::move(task);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !task_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> task_;
  std::jthread thread_;
};

class Run {
 public:
  Run(std::uint16_t port, const fs::path& dir)
      : base_(fmt::format("http://127.0.0.1:{}", port)),
        control_(httplib::Client("127.0.0.1", port)) {
    auto client = orvanta::http::HttpClient::create().value();
    orvanta::NodeConfig config{.register_url = base_ + devnet::kRegisterPath,
                               .headers_url = base_ + devnet::kHeadersPath,
                               .api_url = base_};
    orvanta::RegisterClient reg(config.register_url, config.headers_url, client);
    orvanta::ApiClient api(config.api_url, client);
    auto db = orvanta::RegisterDb::open((dir / "register.db").string()).value();
    if (!db.apply_schema()) std::abort();
    node_ = std::make_unique<orvanta::NodeShared>(
        config, std::move(reg), std::move(api),
        std::make_shared<orvanta::FileIdentityStore>(dir / "identity.json"), std::move(db));
  }

  void set_mode(const std::string& endpoint, const std::string& kind) {
    if (!control_.Get(fmt::format("/control?endpoint={}&kind={}", endpoint, kind))) std::abort();
  }
  void grow(std::uint64_t blocks) {
    if (!control_.Get(fmt::format("/grow?blocks={}", blocks))) std::abort();
  }

  std::uint64_t tip() const {
    return orvanta::status_snapshot(*node_).ledgers[0].verified_tip.value_or(0);
  }

  // Syncs every ledger until caught up, then checks the content of the top three blocks of
  // cold:zor.
  void honest_pass() {
    for (const auto& ledger : kLedgers) {
      for (int i = 0; i < 1000 && !orvanta::sync_ledger(*node_, ledger); ++i) {
      }
    }
    const std::uint64_t top = tip();
    for (std::uint64_t h = top - 2; h <= top; ++h)
      (void)orvanta::check_block_content(*node_, kZor, h);
  }

  // Makes the read of `endpoint` once, hostile or not; `kind` is the body the register serves it.
  void read(const std::string& endpoint, const std::string& kind) {
    if (endpoint == "stats") {
      (void)orvanta::sync_ledger(*node_, kZor);
    } else if (endpoint == "page") {
      grow(50);
      (void)orvanta::sync_ledger(*node_, kZor);
    } else if (endpoint == "block") {
      (void)orvanta::check_block_content(*node_, kZor, tip());
    } else {
      // The copy must stand at a chunk border with a whole chunk waiting.
      const std::uint64_t next = tip() + 1;
      if (next % 1000 != 0) {
        set_mode("", "");
        grow(1000 - next % 1000);
        honest_pass();
        set_mode("chunk", kind);
      }
      grow(1000);
      (void)orvanta::sync_ledger(*node_, kZor);
    }
  }

 private:
  std::string base_;
  httplib::Client control_;
  std::unique_ptr<orvanta::NodeShared> node_;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t length = 20'000;
  bool maps = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--length" && i + 1 < argc) length = std::stoull(argv[++i]);
    if (std::string(argv[i]) == "--maps") maps = true;
  }
  int ready[2];
  int control[2];
  if (::pipe(ready) != 0 || ::pipe(control) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(ready[0]);
    ::close(control[1]);
    run_register(length, ready[1], control[0]);
  }
  ::close(ready[1]);
  ::close(control[0]);
  orvanta::tune_allocator_for_large_answers();  // as the program does at its start
  int port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port || port <= 0) return 1;

  const fs::path dir = fs::temp_directory_path() / "orvanta-hostile-memory";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int worst_status = 0;
  {
    Run run(static_cast<std::uint16_t>(port), dir);
    const auto t0 = std::chrono::steady_clock::now();
    EngineThread engine;
    engine.run([&] {
      for (int i = 0; i < 3; ++i) run.honest_pass();
    });
    const Memory base = memory();
    const double baseline = base.rss_mb;
    fmt::print(
        "caught up ({} blocks per ledger) in {:.1f} s; baseline {:.1f} MB resident ({:.1f} MB "
        "anonymous)\n",
        length, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
        baseline, base.anon_mb);
    fmt::print("{:<6} {:<9} {:>10} {:>10} {:>10} {:>8}\n", "read", "body", "peak +MB", "after +MB",
               "anon +MB", "seconds");
    double worst_peak = 0;
    double worst_after = 0;
    for (const std::string endpoint : {"stats", "page", "block", "chunk"}) {
      for (const std::string kind : {"honest", "huge", "endless", "gzip", "at-limit", "tiny"}) {
        run.set_mode(endpoint, kind);
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        engine.run([&] { run.read(endpoint, kind); });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = memory().peak_mb - baseline;
        run.set_mode("", "");
        engine.run([&] {
          run.honest_pass();
          run.honest_pass();
        });
        const Memory now = memory();
        const double after = now.rss_mb - baseline;
        worst_peak = std::max(worst_peak, peak);
        worst_after = std::max(worst_after, std::abs(after));
        fmt::print("{:<6} {:<9} {:>10.1f} {:>10.1f} {:>10.1f} {:>8.2f}\n", endpoint, kind, peak,
                   after, now.anon_mb - base.anon_mb, seconds);
        if (maps) print_maps();
      }
    }
    fmt::print("worst peak +{:.1f} MB (goal <= 32), worst after {:.1f} MB (goal <= 8)\n",
               worst_peak, worst_after);
    if (worst_peak > 32 || worst_after > 8) worst_status = 2;
  }
  fs::remove_all(dir);
  ::close(control[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return worst_status;
}
