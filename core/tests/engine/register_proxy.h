// A register of the test's own in front of a devnet: every request is answered by the devnet,
// except that the test may rewrite the answer to a single-block read, or take over the answer to
// a header chunk, to serve what no honest or faulty devnet would. It also keeps the reads it was
// asked for, in the order they arrived, and how many it answered at one time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <devnet/devnet.h>

#include "backend/loopback_server.h"

namespace orvanta::testing {

class RegisterProxy {
 public:
  // Given the devnet's answer body for block `height`, the body to serve instead (or none to
  // serve the devnet's).
  using BlockRewrite =
      std::function<std::optional<std::string>(std::uint64_t height, const std::string& body)>;
  // Given chunk `number` of `ledger` (as in its address, "cold-zor"), true when it has set the
  // answer in `res` itself; false to serve the devnet's.
  using ChunkServe =
      std::function<bool(const std::string& ledger, std::uint64_t number, httplib::Response& res)>;

  // `net` is read at request time, so it may be set after the proxy starts.
  explicit RegisterProxy(const std::unique_ptr<devnet::Devnet>& net)
      : server_([this, &net](httplib::Server& s) {
          s.Get(".*", [this, &net](const httplib::Request& req, httplib::Response& res) {
            arrive(req.target);
            answer(*net, req, res);
            std::lock_guard lock(mutex_);
            --in_flight_;
          });
        }) {}

  void rewrite_blocks(BlockRewrite rewrite) {
    std::lock_guard lock(mutex_);
    rewrite_ = std::move(rewrite);
  }

  void serve_chunks(ChunkServe serve) {
    std::lock_guard lock(mutex_);
    serve_chunks_ = std::move(serve);
  }

  // From now on each read is answered only once another read has arrived, or `hold` has passed:
  // reads that a node makes at once then meet here however quickly the devnet answers them.
  void hold_answers(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }

  // The reads asked for, as sent (path and query), in the order they arrived.
  std::vector<std::string> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // The most reads that were being answered at one time.
  int most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

  std::string register_url() const { return server_.base() + devnet::kRegisterPath; }
  std::string headers_url() const { return server_.base() + devnet::kHeadersPath; }

 private:
  void arrive(const std::string& target) {
    std::unique_lock lock(mutex_);
    reads_.push_back(target);
    most_at_once_ = std::max(most_at_once_, ++in_flight_);
    const std::size_t arrived = reads_.size();
    arrived_.notify_all();
    if (hold_.count() > 0) {
      arrived_.wait_for(lock, hold_, [&] { return reads_.size() != arrived; });
    }
  }

  void answer(devnet::Devnet& net, const httplib::Request& req, httplib::Response& res) {
    const std::string chunk_prefix = std::string(devnet::kHeadersPath) + "/";
    if (req.path.starts_with(chunk_prefix) && req.path.ends_with(".csv")) {
      const std::string rest = req.path.substr(chunk_prefix.size());
      const auto slash = rest.find('/');
      ChunkServe serve;
      {
        std::lock_guard lock(mutex_);
        serve = serve_chunks_;
      }
      if (slash != std::string::npos && serve &&
          serve(rest.substr(0, slash), std::stoull(rest.substr(slash + 1)), res)) {
        return;
      }
    }
    devnet::Request request{.method = "GET", .path = req.path};
    for (const auto& [key, value] : req.params) request.params[key] = value;
    devnet::Answer devnet_answer = net.handle(request);
    constexpr std::string_view kBlockPrefix = "/ledger/block/";
    if (req.path.starts_with(kBlockPrefix)) {
      std::lock_guard lock(mutex_);
      if (rewrite_) {
        const auto height = std::stoull(req.path.substr(kBlockPrefix.size()));
        if (auto body = rewrite_(height, devnet_answer.body)) {
          devnet_answer.status = 200;
          devnet_answer.body = std::move(*body);
        }
      }
    }
    res.status = devnet_answer.status;
    res.set_content(devnet_answer.body, devnet_answer.content_type);
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  BlockRewrite rewrite_;
  ChunkServe serve_chunks_;
  std::chrono::milliseconds hold_{0};
  std::vector<std::string> reads_;
  int in_flight_ = 0;
  int most_at_once_ = 0;
  LoopbackServer server_;
};

}  // namespace orvanta::testing
