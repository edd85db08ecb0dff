/*
 * Checks how client errors become text, how a failed transfer becomes an ApiError, and which
 * backend errors mean that the token was rejected. A BackendError holds either an ApiError or a
 * server's status and code. Tables of cases cover both forms, so a new rule usually needs just one
 * more row.
 */
#include "orvanta/api_error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(ApiErrorTest, TextsOfEveryVariant) {
  struct Case {
    std::string got;
    std::string want;
  };
  // A wrapped ApiError prints as it does alone, while a server answer prints status, space and
  // code; an empty code therefore leaves the trailing space in "400 ".
  const std::vector<Case> cases = {
      {ApiError::network("Couldn't connect to server").text(), "Netz: Couldn't connect to server"},
      {ApiError::http(404).text(), "HTTP 404"},
      {ApiError::unreadable("zu groß").text(), "Antwort unlesbar: zu groß"},
      {BackendError::transport(ApiError::http(503)).text(), "HTTP 503"},
      {BackendError::transport(ApiError::network("x")).text(), "Netz: x"},
      {BackendError::server(401, "NODE_TOKEN_INVALID").text(), "401 NODE_TOKEN_INVALID"},
      {BackendError::server(502, "HTTP").text(), "502 HTTP"},
      {BackendError::server(400, "").text(), "400 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ApiErrorTest, FromTransportErrorIsNetworkWithTheDescription) {
  const http::TransportError failure{.kind = http::TransportErrorKind::Failed,
                                     .description = "Timeout was reached"};
  EXPECT_EQ(ApiError::from_transport_error(failure), ApiError::network("Timeout was reached"));
}

TEST(ApiErrorTest, OnlyExactRejectionCodesOfServerAnswersRejectTheToken) {
  struct Case {
    BackendError error;
    bool rejected;
  };
  // The code decides, not the status: 200 with NODE_TOKEN_EXPIRED is a rejection, but a trailing
  // space, other letter case or the same word inside a transport error is not.
  const std::vector<Case> cases = {
      {BackendError::server(401, "NODE_TOKEN_INVALID"), true},
      {BackendError::server(200, "NODE_TOKEN_EXPIRED"), true},
      {BackendError::server(401, "NODE_TOKEN_EXPIRED "), false},
      {BackendError::server(401, "Node_Token_Invalid"), false},
      {BackendError::server(401, "HTTP"), false},
      {BackendError::transport(ApiError::network("NODE_TOKEN_INVALID")), false},
      {BackendError::transport(ApiError::unreadable("NODE_TOKEN_EXPIRED")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_token_rejected(c.error), c.rejected) << c.error.text();
}

}  // namespace
}  // namespace orvanta
