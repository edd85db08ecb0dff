// The one HTTPS client of the process, shared by the node-service requests and the register reads.
//
// Every request gets the client's user agent, connect and whole-request time-outs, gzip (offered
// and decoded), TLS 1.2 or later checked against the system's CA store, and up to 10 redirects
// followed over http and https only, never from https to http; no accept header unless the
// request names one. Connections are reused
// across requests and threads. `send` blocks its caller until the whole answer is read; any number
// of threads may send at once. No error text the client produces contains the request's address,
// host or port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::http {

// "Orvanta/{version} (+{site}/knoten)" with the version and web-site origin of this build.
std::string default_user_agent();

struct ClientOptions {
  std::string user_agent = default_user_agent();
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{20'000};  // the whole request, redirects included
  // Tests only: PEM certificates trusted in place of the system's CA store; empty: the store.
  std::string trusted_ca_pem;
};

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Headers that prove who asks (the node token, the poll token): sent only to the origin
  // (scheme, host and port) of `url`. A redirect to another origin drops them for the rest of the
  // request.
  std::vector<std::pair<std::string, std::string>> credentials;
  std::string body;  // sent for Post; a redirect that turns the request into a GET drops it

  // Stop reading once the decoded body (after content decoding, before any charset handling)
  // exceeds this many bytes; the send then fails with TransportErrorKind::TooLarge.
  std::optional<std::size_t> max_body_bytes;
  // Answers outside 200..299 end after their headers: the body is not read, and the response
  // carries the status and an empty body.
  bool skip_error_body = false;

  // A request whose stop is requested while it runs is abandoned and fails: the wait for the peer
  // wakes at once and the transfer ends. Only a name lookup under way is let finish first
  // (libcurl waits for its resolver thread), which the system resolver's time-out bounds. The
  // default never stops.
  std::stop_token stop;

  // Set when the request was built from something it cannot carry (a header value with a control
  // character, ...). Sending such a request fails with this text and touches no network.
  std::optional<std::string> invalid;
};

struct Response {
  std::uint16_t status = 0;
  std::string body;  // the decoded bytes
};

enum class TransportErrorKind {
  Failed,    // no connection, TLS, time-out, invalid request, body read failure
  TooLarge,  // the body exceeded Request::max_body_bytes
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Failed;
  std::string description;  // one line, never the address, host or port
  // The decoded body bytes the request held when it failed (0 when it failed before a body).
  std::size_t body_bytes = 0;
};

// Whether `value` may go into a header as it is: no control character but horizontal tab, no DEL.
bool is_valid_header_value(std::string_view value);
// Whether `name` is an HTTP token (RFC 9110 tchar), non-empty.
bool is_valid_header_name(std::string_view name);

// `text` as one URL path segment: every byte but ASCII letters, digits, "-", "_", "~" and "." is
// percent-encoded (upper-case hex), and so are the dots of "." and "..", so the result can never
// leave its segment.
std::string encode_path_segment(std::string_view text);

class HttpClient {
 public:
  // Initialises libcurl once per process and prepares the shared connection cache; the error is
  // libcurl's text when that fails.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(ClientOptions options = {});

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends one request and reads the whole answer. Any status is a response; only transport
  // failures are errors.
  std::expected<Response, TransportError> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  struct Shared;
  HttpClient(ClientOptions options, std::unique_ptr<Shared> shared);

  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace orvanta::http
