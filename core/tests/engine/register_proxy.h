// A register of the test's own in front of a devnet: every request is answered by the devnet,
// except that the test may rewrite the answer to a single-block read, to serve what no honest or
// faulty devnet would.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <devnet/devnet.h>

#include "backend/loopback_server.h"

namespace orvanta::testing {

class RegisterProxy {
 public:
  // Given the devnet's answer body for block `height`, the body to serve instead (or none to
  // serve the devnet's).
  using BlockRewrite =
      std::function<std::optional<std::string>(std::uint64_t height, const std::string& body)>;

  // `net` is read at request time, so it may be set after the proxy starts.
  explicit RegisterProxy(const std::unique_ptr<devnet::Devnet>& net)
      : server_([this, &net](httplib::Server& s) {
          s.Get(".*", [this, &net](const httplib::Request& req, httplib::Response& res) {
            devnet::Request request{.method = "GET", .path = req.path};
            for (const auto& [key, value] : req.params) request.params[key] = value;
            devnet::Answer answer = net->handle(request);
            constexpr std::string_view kBlockPrefix = "/ledger/block/";
            if (req.path.starts_with(kBlockPrefix)) {
              std::lock_guard lock(mutex_);
              if (rewrite_) {
                const auto height = std::stoull(req.path.substr(kBlockPrefix.size()));
                if (auto body = rewrite_(height, answer.body)) {
                  answer.status = 200;
                  answer.body = std::move(*body);
                }
              }
            }
            res.status = answer.status;
            res.set_content(answer.body, answer.content_type);
          });
        }) {}

  void rewrite_blocks(BlockRewrite rewrite) {
    std::lock_guard lock(mutex_);
    rewrite_ = std::move(rewrite);
  }

  std::string register_url() const { return server_.base() + devnet::kRegisterPath; }
  std::string headers_url() const { return server_.base() + devnet::kHeadersPath; }

 private:
  std::mutex mutex_;
  BlockRewrite rewrite_;
  LoopbackServer server_;
};

}  // namespace orvanta::testing
