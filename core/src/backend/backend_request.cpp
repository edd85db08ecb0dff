#include "orvanta/api_client.h"

namespace orvanta {

std::expected<json::Value, BackendError> send_backend_request(const PreparedRequest& prepared) {
  auto response = prepared.client->send(prepared.request);
  if (!response) {
    return std::unexpected(
        BackendError::transport(ApiError::from_transport_error(response.error())));
  }
  // An unreadable body is not a failure here: callers of a 2xx answer fail on their own reading.
  json::Value value = json::parse_value(response->body).value_or(json::Value());
  if (response->status >= 200 && response->status <= 299) return value;

  std::string code = "HTTP";
  if (value.is_object()) {
    if (const auto it = value.find("code"); it != value.end() && it->is_string()) {
      code = it->get<std::string>();
    }
  }
  return std::unexpected(BackendError::server(response->status, std::move(code)));
}

}  // namespace orvanta
