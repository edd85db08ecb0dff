// Crash safety: a synchronisation in a child process is killed with SIGKILL at random moments,
// mostly inside its batch transactions; after every kill the copy must be sound (the database
// intact, heights contiguous from 0, every block linked to the one below), and the next run must
// resume from the stored tip and, left alone, catch up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <devnet/devnet.h>
#include <gtest/gtest.h>

#include "orvanta/register_client.h"
#include "orvanta/register_db.h"

extern char** environ;

namespace orvanta {
namespace {

constexpr const char* kLedger = "cold:zor";
constexpr std::uint64_t kLength = 12345;
constexpr int kKills = 6;

// The child's run: its process and the read end of its standard output.
struct Child {
  pid_t pid = -1;
  int output = -1;
};

Child spawn_child(const std::string& db, const devnet::Devnet& net) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const std::string program = ORVANTA_SYNC_CHILD;
  const std::string register_url = net.register_url();
  const std::string headers_url = net.headers_url();
  const std::string ledger = kLedger;
  std::vector<char*> argv = {
      const_cast<char*>(program.c_str()),      const_cast<char*>(db.c_str()),
      const_cast<char*>(register_url.c_str()), const_cast<char*>(headers_url.c_str()),
      const_cast<char*>(ledger.c_str()),       nullptr};
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.output = pipe_fds[0];
  return child;
}

// Reads the child's output until it says "ready"; false when it ended first.
bool wait_ready(const Child& child) {
  std::string seen;
  char buffer[64];
  while (seen.find("ready\n") == std::string::npos) {
    const ssize_t n = ::read(child.output, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for the child to end; its wait status.
int reap(Child& child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.output);
  child = {};
  return status;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("orvanta-crash-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    net_ = std::make_unique<devnet::Devnet>(devnet::Options{.ledger_length = kLength});
    ASSERT_TRUE(net_->start().has_value());
    // Served once, so that the devnet's first signing of each batch does not slow the children.
    auto client = http::HttpClient::create();
    ASSERT_TRUE(client.has_value());
    RegisterClient reg(net_->register_url(), net_->headers_url(), *client);
    for (std::uint64_t chunk = 0; chunk < kLength / 1000; ++chunk) {
      ASSERT_TRUE(fetch_header_chunk(reg, kLedger, chunk).has_value());
    }
    for (std::uint64_t from = kLength / 1000 * 1000; from < kLength; from += 100) {
      ASSERT_TRUE(fetch_register_blocks(reg, kLedger, from, 100).has_value());
    }
  }
  void TearDown() override {
    net_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string db_path() const { return (dir_ / "register.db").string(); }

  // Checks the copy as the killed process left it; its tip, none for an empty copy.
  std::optional<std::uint64_t> check_copy() {
    auto db = RegisterDb::open(db_path());
    if (!db) {
      ADD_FAILURE() << db.error().text();
      return std::nullopt;
    }
    const auto strings = [&](std::string_view sql) {
      auto statement = db->prepare(sql, {});
      EXPECT_TRUE(statement.has_value()) << sql;
      if (!statement) return std::vector<std::string>{};
      auto rows = collect_strings(*statement);
      EXPECT_TRUE(rows.has_value()) << sql;
      return rows.value_or(std::vector<std::string>{});
    };
    EXPECT_EQ(strings("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // Count, lowest and highest height, and the rows whose prev is not the hash one below.
    const auto shape = strings(
        "SELECT COUNT(*) || ' ' || IFNULL(MIN(height), -1) || ' ' || IFNULL(MAX(height), -1) "
        "FROM blocks WHERE ledger = 'cold:zor'");
    const auto broken = strings(
        "SELECT COUNT(*) || '' FROM blocks a LEFT JOIN blocks b ON b.ledger = a.ledger AND "
        "b.height = a.height - 1 WHERE a.ledger = 'cold:zor' AND a.height > 0 AND "
        "(b.hash IS NULL OR a.prev != b.hash)");
    EXPECT_EQ(broken, std::vector<std::string>{"0"});
    if (shape.size() != 1) return std::nullopt;
    std::uint64_t count = 0;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    std::sscanf(shape[0].c_str(), "%lu %ld %ld", &count, &lowest, &highest);
    if (count == 0) return std::nullopt;
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(count, static_cast<std::uint64_t>(highest) + 1) << "heights are not contiguous";
    auto tip = db->stored_tip(kLedger);
    EXPECT_TRUE(tip && *tip);
    if (tip && *tip) {
      EXPECT_EQ((*tip)->hash, net_->block_hash(kLedger, (*tip)->height));
    }
    return static_cast<std::uint64_t>(highest);
  }

  // Where the run that began after `before` requests started reading blocks: the lowest first
  // height of its chunk and page reads (reads ahead run side by side, so the log's order is not
  // theirs).
  std::optional<std::uint64_t> first_read_since(std::size_t before) const {
    const auto log = net_->requests();
    std::optional<std::uint64_t> lowest;
    for (std::size_t i = before; i < log.size(); ++i) {
      const bool chunk = log[i].endpoint == devnet::Endpoint::kChunk;
      if (!chunk && log[i].endpoint != devnet::Endpoint::kPage) continue;
      const std::uint64_t from = std::stoull(log[i].argument) * (chunk ? 1000 : 1);
      lowest = std::min(lowest.value_or(from), from);
    }
    return lowest;
  }

  std::filesystem::path dir_;
  std::unique_ptr<devnet::Devnet> net_;
};

TEST_F(CrashSafetyTest, KillsDuringBatchInsertsLeaveASoundCopyThatCatchesUp) {
  const auto seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 300);

  std::optional<std::uint64_t> tip;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto requests_before = net_->requests().size();
    Child child = spawn_child(db_path(), *net_);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(wait_ready(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ::kill(child.pid, SIGKILL);
    const int status = reap(child);
    // A run may have finished before its moment came; it must then have caught up.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // The run began where the copy stood.
    if (const auto first = first_read_since(requests_before)) {
      EXPECT_EQ(*first, tip ? *tip + 1 : 0);
    }
    const auto after = check_copy();
    if (tip) {
      ASSERT_TRUE(after.has_value());
      EXPECT_GE(*after, *tip);
    }
    tip = after;
  }

  // Left alone, the next run resumes from the stored tip and catches up.
  const auto requests_before = net_->requests().size();
  Child child = spawn_child(db_path(), *net_);
  ASSERT_GT(child.pid, 0);
  const int status = reap(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (!tip || *tip + 1 < kLength) {
    EXPECT_EQ(first_read_since(requests_before), tip ? *tip + 1 : 0);
  }
  EXPECT_EQ(check_copy(), kLength - 1);
}

}  // namespace
}  // namespace orvanta
