// The failures of network requests: `ApiError` at the transport level (shared with the register
// reads) and `BackendError` for node-service requests. Plain values; their texts are made on
// demand by `text()` and are shown to the user as they are.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "orvanta/http_client.h"

namespace orvanta {

struct ApiError {
  struct Network {
    std::string description;  // the HTTPS client's description, never holding an address
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Http {
    std::uint16_t status = 0;
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Unreadable {
    std::string reason;  // the JSON reader's error text, or "zu groß"
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };

  std::variant<Network, Http, Unreadable> value;

  static ApiError network(std::string description) { return {Network{std::move(description)}}; }
  static ApiError http(std::uint16_t status) { return {Http{status}}; }
  static ApiError unreadable(std::string reason) { return {Unreadable{std::move(reason)}}; }
  // `Network` with the client's description of a failed send or body read.
  static ApiError from_transport_error(const http::TransportError& error);

  // "Netz: {}", "HTTP {}" or "Antwort unlesbar: {}".
  std::string text() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

struct BackendError {
  // An error answer of the node service: a status outside 200..299 and the answer's "code", or
  // "HTTP" when it named none.
  struct Server {
    std::uint16_t status = 0;
    std::string code;
    friend bool operator==(const Server&, const Server&) = default;
  };

  std::variant<ApiError, Server> value;

  static BackendError transport(ApiError error) { return {std::move(error)}; }
  static BackendError server(std::uint16_t status, std::string code) {
    return {Server{status, std::move(code)}};
  }

  // The ApiError's text for a transport failure, "{status} {code}" for a server answer.
  std::string text() const;

  friend bool operator==(const BackendError&, const BackendError&) = default;
};

// Whether the node service refused the node token: a server answer whose code is exactly
// "NODE_TOKEN_INVALID" or "NODE_TOKEN_EXPIRED" (case matters, the status is not looked at).
bool is_token_rejected(const BackendError& error);

}  // namespace orvanta
