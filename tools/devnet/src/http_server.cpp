#include "http_server.h"

#include "gzip_cache.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace devnet {
namespace {

Request to_request(const httplib::Request& req) {
  Request out;
  out.method = req.method;
  out.path = req.path;
  for (const auto& [k, v] : req.params) out.params.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.headers.emplace(std::move(name), v);
  }
  out.body = req.body;
  return out;
}

}  // namespace

HttpServer::HttpServer(Handler handler)
    : handler_(std::move(handler)), gzip_(std::make_unique<GzipCache>()) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::expected<std::uint16_t, std::string> HttpServer::start(std::uint16_t port) {
  if (server_) return std::unexpected("server already started");
  server_ = std::make_unique<httplib::Server>();
  // One request per connection: a connection kept open by a client would otherwise hold a
  // server thread, and stop() would wait for the keep-alive time-out of every such connection.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(1);
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // The library's default also sets SO_REUSEPORT, which would let a second devnet bind the same
  // port and take half of the first one's connections.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer = handler_(to_request(req));
    if (answer.delay.count() > 0) {
      if (!wait(answer.delay)) {
        res.status = 503;
        res.set_content("devnet stopping", "text/plain");
        return;
      }
      ++delayed_sent_;
    }
    res.status = answer.status;
    if (answer.truncate) {
      // Announce the whole length, send the first half and give up: the client sees the
      // connection end in the middle of the body.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      res.set_content_provider(body->size(), answer.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = body->size() / 2;
                                 if (offset >= half) return false;
                                 sink.write(body->data() + offset, half - offset);
                                 return true;
                               });
      return;
    }
    if (answer.body.size() < kCompressFrom) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // Larger answers go out gzip-compressed when the client takes that, from a cache keyed by
    // the body, so the same chunk or page is not compressed again for every request; bodies
    // handed over through a provider are sent as they are.
    std::shared_ptr<const std::string> body;
    if (answer.status == 200 && accepts_gzip(req.get_header_value("Accept-Encoding"))) {
      body = gzip_->compressed(answer.body);
      if (body) res.set_header("Content-Encoding", "gzip");
    }
    if (!body) body = std::make_shared<const std::string>(std::move(answer.body));
    res.set_content_provider(
        body->size(), answer.content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          sink.write(body->data() + offset, std::min(length, body->size() - offset));
          return true;
        });
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);

  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                              : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    server_.reset();
    return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port));
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread([this, done] {
    server_->listen_after_bind();
    *done = true;
  });
  // stop() only reaches a server that is already running, so start() returns once it is.
  while (!server_->is_running() && !*done)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (*done) {
    listener_.join();
    server_.reset();
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(bound));
  }
  return static_cast<std::uint16_t>(bound);
}

void HttpServer::stop() {
  if (!server_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

}  // namespace devnet
