// The HTTP side of the devnet: cpp-httplib on 127.0.0.1, every request handed to one handler,
// the answer's delay and truncation carried out here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devnet/answer.h"

namespace httplib {
class Server;
}

namespace devnet {

class HttpServer {
 public:
  using Handler = std::function<Answer(const Request&)>;

  // `handler` is called on the server's threads, several at once.
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and starts serving; gives the bound port.
  std::expected<std::uint16_t, std::string> start(std::uint16_t port);
  // Ends delayed answers at once, stops listening and joins the server threads.
  void stop();

  // Answers that waited out their whole delay and went out.
  std::size_t delayed_answers_sent() const { return delayed_sent_.load(); }

 private:
  // Waits `delay` or until stop(); false when stopped.
  bool wait(std::chrono::milliseconds delay);

  static constexpr std::size_t kCompressFrom = 1024;

  Handler handler_;
  std::unique_ptr<class GzipCache> gzip_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::atomic<std::size_t> delayed_sent_{0};
};

}  // namespace devnet
