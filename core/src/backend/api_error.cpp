/*
 * Turns transport and server errors into one-line texts and recognises the server codes that
 * reject a node token. A BackendError holding an ApiError passes on that error's text.
 */
#include "orvanta/api_error.h"

#include <fmt/format.h>

namespace orvanta {
namespace {

// Merges the lambdas' call operators into one overload set, so std::visit picks by alternative and
// one left without a match fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

ApiError ApiError::from_transport_error(const http::TransportError& error) {
  return network(error.description);
}

std::string ApiError::text() const {
  return std::visit(
      Overloaded{
          [](const Network& e) { return fmt::format("Netz: {}", e.description); },
          [](const Http& e) { return fmt::format("HTTP {}", e.status); },
          [](const Unreadable& e) { return fmt::format("Antwort unlesbar: {}", e.reason); },
      },
      value);
}

std::string BackendError::text() const {
  return std::visit(Overloaded{
                        [](const ApiError& e) { return e.text(); },
                        [](const Server& e) { return fmt::format("{} {}", e.status, e.code); },
                    },
                    value);
}

// A transport failure holds no Server, so get_if yields null and a network outage never counts as
// a rejected token.
bool is_token_rejected(const BackendError& error) {
  const auto* server = std::get_if<BackendError::Server>(&error.value);
  return server && (server->code == "NODE_TOKEN_INVALID" || server->code == "NODE_TOKEN_EXPIRED");
}

}  // namespace orvanta
