// A devnet in a process of its own, so that a benchmark's CPU figures (getrusage of this process)
// are the node's alone. Make every one before anything starts a thread: the process is forked.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devnet/devnet.h"
#include "orvanta/register_client.h"

namespace bench {

class DevnetProcess {
 public:
  explicit DevnetProcess(devnet::Options options) {
    int to_parent[2];
    int to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      devnet::Devnet net(std::move(options));
      std::uint16_t port = 0;
      if (net.start()) port = net.port();
      (void)!::write(to_parent[1], &port, sizeof port);
      // Serves until the parent closes its end (or ends).
      char byte;
      while (::read(to_child[0], &byte, 1) > 0) {
      }
      net.stop();
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    keep_alive_ = to_child[1];
    if (::read(to_parent[0], &port_, sizeof port_) != sizeof port_ || port_ == 0) std::abort();
    ::close(to_parent[0]);
  }
  ~DevnetProcess() {
    ::close(keep_alive_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DevnetProcess(const DevnetProcess&) = delete;
  DevnetProcess& operator=(const DevnetProcess&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string register_url() const { return base_url() + devnet::kRegisterPath; }
  std::string headers_url() const { return base_url() + devnet::kHeadersPath; }
  std::string api_url() const { return base_url(); }

  // Every chunk and page of heights 0 to `length` - 1 of `ledger` served once through HTTP: the
  // devnet signs and compresses lazily, as a register and its file store would have them ready.
  void warm(const char* ledger, std::uint64_t length) const {
    auto client = orvanta::http::HttpClient::create().value();
    orvanta::RegisterClient reg(register_url(), headers_url(), client);
    for (std::uint64_t c = 0; c < length / 1000; ++c) {
      if (!orvanta::fetch_header_chunk(reg, ledger, c)) std::abort();
    }
    for (std::uint64_t from = 0; from < length; from += 100) {
      if (!orvanta::fetch_register_blocks(reg, ledger, from, 100)) std::abort();
    }
  }

 private:
  pid_t pid_ = -1;
  int keep_alive_ = -1;
  std::uint16_t port_ = 0;
};

// CPU seconds of this process (user and system, all threads, those ended included).
inline double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace bench
