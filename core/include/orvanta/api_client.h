// The node-service client: its base address, the shared HTTPS client and the time-stamp counter of
// signed requests, with the builders of node-service requests and the one operation that sends
// them.
//
// Request building and sending take no lock; any thread may call them at the same time. Callers
// release every lock of the shared node state before `send_backend_request`, which blocks until
// the whole answer has been read or the client's time-out has passed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvanta/api_error.h"
#include "orvanta/clock.h"
#include "orvanta/http_client.h"
#include "orvanta/json.h"

namespace orvanta {

class ApiClient {
 public:
  // `api_url` with every trailing "/" removed becomes the base address. `clock` is read by
  // `next_ts`; it defaults to `now_ms`.
  ApiClient(std::string_view api_url, std::shared_ptr<const http::HttpClient> client,
            ClockFn clock = nullptr);

  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;
  ApiClient(ApiClient&& other) noexcept;

  const std::string& base() const { return base_; }
  const std::shared_ptr<const http::HttpClient>& client() const { return client_; }

  // The time stamp of the next signed request: the larger of the clock (read once) and the last
  // time stamp plus one. Lock-free; values are unique and strictly increasing across all threads.
  std::uint64_t next_ts() const;
  // The latest time stamp handed out; 0 before the first.
  std::uint64_t last_ts() const { return last_ts_.load(); }

 private:
  std::string base_;
  std::shared_ptr<const http::HttpClient> client_;
  ClockFn clock_;
  mutable std::atomic<std::uint64_t> last_ts_{0};
};

// A node-service request ready to send, with the client that sends it. A request that could not
// be built as asked (for example a token that is no valid header value) carries that error in
// `request.invalid` and fails as a Network error when sent, without any network traffic.
struct PreparedRequest {
  std::shared_ptr<const http::HttpClient> client;
  http::Request request;
};

// The path of the answer to challenge `challenge_id`: "challenge/" and the id as one path segment.
std::string challenge_path(std::string_view challenge_id);

// POST "{base}/v1/node/{path}" with the header "x-node-token" and `body` written compactly
// (keys in ascending byte order) as application/json. `path` is put in as it is: ids from the
// node service must already be encoded (see `challenge_path`).
PreparedRequest post_node(const ApiClient& api, std::string_view path, std::string_view token,
                          json::Value body);

// The pairing start: POST "{base}/v1/node/pairing" with the JSON body, no node token.
PreparedRequest pairing_start_request(const ApiClient& api, json::Value body);

// The pairing poll: GET "{base}/v1/node/pairing/{pairing_id}" (the id as one path segment) with
// the header "x-node-poll", no body.
PreparedRequest pairing_poll_request(const ApiClient& api, std::string_view pairing_id,
                                     std::string_view poll_token);

// Sends the request and reads its whole body, parsed as JSON (an unparsable or empty body reads
// as null). Status 200..299 gives the value; any other status a Server error with the answer's
// string member "code", or "HTTP". Transport failures give the Transport error. Never retries.
std::expected<json::Value, BackendError> send_backend_request(const PreparedRequest& prepared);

}  // namespace orvanta
