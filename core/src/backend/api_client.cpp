#include "orvanta/api_client.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvanta {
namespace {

PreparedRequest prepare(const ApiClient& api, http::Method method, std::string url) {
  PreparedRequest prepared{.client = api.client(), .request = {}};
  prepared.request.method = method;
  prepared.request.url = std::move(url);
  return prepared;
}

// A token proves who asks, so it goes only to the node service's own origin, never on through a
// redirect elsewhere. A value that cannot be a header (CR, LF, NUL, other control characters)
// would split or cut the header; the request then carries the error instead of the header and is
// never sent.
void add_token(PreparedRequest& prepared, std::string name, std::string_view value) {
  if (!http::is_valid_header_value(value)) {
    prepared.request.invalid = fmt::format("invalid value for header {}", name);
    return;
  }
  prepared.request.credentials.emplace_back(std::move(name), std::string(value));
}

void set_json_body(PreparedRequest& prepared, const json::Value& body) {
  prepared.request.body = json::write_compact(body);
  prepared.request.headers.emplace_back("Content-Type", "application/json");
}

}  // namespace

ApiClient::ApiClient(std::string_view api_url, std::shared_ptr<const http::HttpClient> client,
                     ClockFn clock)
    : client_(std::move(client)), clock_(clock ? std::move(clock) : ClockFn(&now_ms)) {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  base_ = std::string(api_url);
}

ApiClient::ApiClient(ApiClient&& other) noexcept
    : base_(std::move(other.base_)),
      client_(std::move(other.client_)),
      clock_(std::move(other.clock_)),
      last_ts_(other.last_ts_.load()) {}

std::uint64_t ApiClient::next_ts() const {
  const std::uint64_t now = clock_();
  std::uint64_t last = last_ts_.load();
  std::uint64_t ts;
  do {
    ts = std::max(now, last + 1);
    // On failure `last` receives the value another thread stored; the same `now` is reused.
  } while (!last_ts_.compare_exchange_weak(last, ts));
  return ts;
}

std::string challenge_path(std::string_view challenge_id) {
  return "challenge/" + http::encode_path_segment(challenge_id);
}

PreparedRequest post_node(const ApiClient& api, std::string_view path, std::string_view token,
                          json::Value body) {
  PreparedRequest prepared =
      prepare(api, http::Method::Post, fmt::format("{}/v1/node/{}", api.base(), path));
  add_token(prepared, "x-node-token", token);
  set_json_body(prepared, body);
  return prepared;
}

PreparedRequest pairing_start_request(const ApiClient& api, json::Value body) {
  PreparedRequest prepared =
      prepare(api, http::Method::Post, fmt::format("{}/v1/node/pairing", api.base()));
  set_json_body(prepared, body);
  return prepared;
}

PreparedRequest pairing_poll_request(const ApiClient& api, std::string_view pairing_id,
                                     std::string_view poll_token) {
  PreparedRequest prepared = prepare(
      api, http::Method::Get,
      fmt::format("{}/v1/node/pairing/{}", api.base(), http::encode_path_segment(pairing_id)));
  add_token(prepared, "x-node-poll", poll_token);
  return prepared;
}

}  // namespace orvanta
