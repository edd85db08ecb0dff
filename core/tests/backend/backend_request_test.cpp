/*
 * Drives the node API requests from builder to answer over loopback HTTP. post_node,
 * pairing_start_request and pairing_poll_request build a PreparedRequest; send_backend_request
 * sends it and gives either the parsed JSON or a BackendError, which holds a server's answer or an
 * ApiError. ScriptedServiceTest lets a test choose the answer's status and body, while
 * NodeRequestTest answers GET and POST with success and looks at what arrived. A server is set up
 * before its client, which needs the server's address.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/loopback_server.h"
#include "orvanta/api_client.h"

namespace orvanta {
namespace {

using orvanta::testing::ClosedPort;
using orvanta::testing::LoopbackServer;

// A client of its own for each test: its connections close with it, before the server stops.
std::shared_ptr<http::HttpClient> new_client() { return *http::HttpClient::create(); }

std::optional<std::string> header(const orvanta::testing::ReceivedRequest& r,
                                  const std::string& name) {
  // nullopt keeps a header that was not sent apart from one sent with an empty value.
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Answers POST /v1/node/answer/{status} with that status and the request's body as its own.
class ScriptedServiceTest : public ::testing::Test {
 protected:
  LoopbackServer server_{[](httplib::Server& s) {
    s.Post(R"(/v1/node/answer/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // matches[1] is the digit group of the route, so a POST to answer/404 is answered with 404.
      res.status = std::stoi(req.matches[1].str());
      const auto type = req.get_header_value("x-answer-type");
      if (!req.body.empty()) res.set_content(req.body, type.empty() ? "application/json" : type);
    });
  }};
  // Declared after server_ on purpose: construction needs the server's address, and members are
  // destroyed in reverse order, so the client goes first.
  ApiClient api_{server_.base(), new_client()};

  std::expected<json::Value, BackendError> answer(int status, const std::string& body,
                                                  const std::string& type = "") {
    PreparedRequest prepared = post_node(api_, "answer/" + std::to_string(status), "tok", {});
    // The scripted answer body travels as the request body.
    prepared.request.body = body;
    // Without this header the service labels a non-empty body application/json.
    if (!type.empty()) prepared.request.headers.emplace_back("x-answer-type", type);
    return send_backend_request(prepared);
  }
};

TEST_F(ScriptedServiceTest, SuccessGivesTheParsedValueOrNull) {
  struct Case {
    int status;
    std::string body;
    json::Value want;
  };
  // A success status is enough for a value: an empty body and one that is not JSON both give null
  // instead of an error. Arrays and bare strings count as values too, and 299 shows that the whole
  // 2xx range is meant, not just 200.
  const std::vector<Case> cases = {
      {204, "", json::Value()},
      {200, R"({"ok":true,"n":[1,2]})", json::Value{{"ok", true}, {"n", {1, 2}}}},
      {200, "<html>oops</html>", json::Value()},
      {201, "[]", json::Value::array()},
      {299, "\"text\"", json::Value("text")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = answer(c.status, c.body);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, c.want);
  }
}

TEST_F(ScriptedServiceTest, ErrorStatusGivesServerErrorWithCode) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string text;
    bool rejected;
  };
  // The code is taken from a JSON object whose "code" is a string. A number, null, an array, HTML
  // or no body falls back to "HTTP", so 403 with code 42 reads "403 HTTP". An empty string is
  // still a string and stays, giving "400 ". Rejection follows the exact code, which is why 418
  // with NODE_TOKEN_EXPIRED counts and the lower-case code with 401 does not.
  const std::vector<Case> cases = {
      {500, "<html><body>boom</body></html>", "text/html", "500 HTTP", false},
      {400, R"({"code":""})", "", "400 ", false},
      {403, R"({"code":42})", "", "403 HTTP", false},
      {409, R"({"code":null,"message":"x"})", "", "409 HTTP", false},
      {502, "", "", "502 HTTP", false},
      {404, R"(["NODE_TOKEN_INVALID"])", "", "404 HTTP", false},
      {401, R"({"code":"NODE_TOKEN_INVALID","message":"no"})", "", "401 NODE_TOKEN_INVALID", true},
      {401, R"({"code":"NODE_TOKEN_EXPIRED"})", "", "401 NODE_TOKEN_EXPIRED", true},
      {401, R"({"code":"node_token_expired"})", "", "401 node_token_expired", false},
      {418, R"({"code":"NODE_TOKEN_EXPIRED"})", "", "418 NODE_TOKEN_EXPIRED", true},
      {302, "", "", "302 HTTP", false},  // a redirect without a target is an answer like any other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = answer(c.status, c.body, c.type);
    ASSERT_FALSE(result.has_value());
    // get_if gives null when the error holds the other alternative, so the check below must stop
    // the test before server is dereferenced.
    const auto* server = std::get_if<BackendError::Server>(&result.error().value);
    ASSERT_NE(server, nullptr) << result.error().text();
    EXPECT_EQ(server->status, c.status);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_EQ(is_token_rejected(result.error()), c.rejected);
  }
}

TEST(BackendRequestTest, RefusedConnectionIsTransportWithoutAddress) {
  const ClosedPort closed;
  const int port = closed.port();
  const ApiClient api("http://127.0.0.1:" + std::to_string(port), new_client());
  // Nothing listens on the port, so no answer exists and the error must hold an ApiError rather
  // than a server status.
  const auto result = send_backend_request(post_node(api, "me", "tok", json::Value::object()));
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<ApiError>(result.error().value));
  const std::string text = result.error().text();
  EXPECT_TRUE(text.starts_with("Netz: ")) << text;
  // The user sees this text, so it must not give away host, port or scheme, even where the
  // underlying failure message contains them.
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::to_string(port)), std::string::npos) << text;
  EXPECT_EQ(text.find("http"), std::string::npos) << text;
  EXPECT_FALSE(is_token_rejected(result.error()));
}

class NodeRequestTest : public ::testing::Test {
 protected:
  LoopbackServer server_{[](httplib::Server& s) {
    const auto ok = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    };
    s.Post(R"(/.*)", ok);
    s.Get(R"(/.*)", ok);
  }};

  // Returns a value, which rules out ASSERT_ macros here. A wrong count is recorded as a failure,
  // and an empty list gives a blank request instead of calling front() on nothing.
  orvanta::testing::ReceivedRequest only_request() {
    const auto received = server_.received();
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? orvanta::testing::ReceivedRequest{} : received.front();
  }
};

TEST_F(NodeRequestTest, PostNodeSendsTokenAndSortedCompactBody) {
  // Trailing slashes of the configured address are dropped.
  const ApiClient api(server_.base() + "//", new_client());
  EXPECT_EQ(api.base(), server_.base());
  json::Value body = json::Value::object();
  // Set before "sig" although the expected body has "sig" first: the keys are sent in sorted
  // order, not in the order of insertion, and without spaces.
  body["ts"] = 1700000000123u;
  body["sig"] = "ab01";
  // The bytes c3 a4 are one UTF-8 letter; the header must arrive with the same bytes, neither
  // escaped nor refused.
  const auto result = send_backend_request(post_node(api, "me", "tok-\xc3\xa4 1", std::move(body)));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ((*result)["ok"], true);

  const auto r = only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/node/me");
  EXPECT_EQ(r.body, R"({"sig":"ab01","ts":1700000000123})");
  EXPECT_EQ(header(r, "x-node-token"), "tok-\xc3\xa4 1");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  EXPECT_EQ(header(r, "User-Agent"), http::default_user_agent());
}

TEST_F(NodeRequestTest, TokenThatIsNoHeaderValueSendsNothing) {
  const ApiClient api(server_.base(), new_client());
  // Line breaks would start a new header line, and other control characters are refused as well.
  // The token with a zero byte is built with its length, because a plain C string would end after
  // "t".
  for (const std::string& token :
       {std::string("tok\r\nx-evil: 1"), std::string("tok\n"), std::string("tok\r"),
        std::string("t\0k", 3), std::string("t\x1bk")}) {
    const PreparedRequest prepared = post_node(api, "me", token, json::Value::object());
    // The builder has no way to return an error, so it marks the request; sending then turns the
    // mark into a network error without opening a connection.
    EXPECT_TRUE(prepared.request.invalid.has_value());
    const auto result = send_backend_request(prepared);
    ASSERT_FALSE(result.has_value());
    const auto* transport = std::get_if<ApiError>(&result.error().value);
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(std::holds_alternative<ApiError::Network>(transport->value));
    EXPECT_TRUE(result.error().text().starts_with("Netz: "));
  }
  // The poll token goes into a header too and has to pass the same test.
  const PreparedRequest poll = pairing_poll_request(api, "p1", "poll\r\nx: y");
  EXPECT_FALSE(send_backend_request(poll).has_value());
  // The server's record is the proof that neither kind of request left the client.
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(NodeRequestTest, ChallengeIdStaysOneSegment) {
  const ApiClient api(server_.base(), new_client());
  // In the id "../a/b?x=1#f %" the slashes, question mark, equals sign, hash, space and percent
  // sign are escaped, so the server sees one path segment and no query. The two leading dots may
  // stay, since the segment is longer than "..".
  const auto result = send_backend_request(
      post_node(api, challenge_path("../a/b?x=1#f %"), "tok", json::Value::object()));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(only_request().target, "/v1/node/challenge/..%2Fa%2Fb%3Fx%3D1%23f%20%25");
  // A segment that is just ".." would be resolved as a step up the path, so here the dots
  // themselves are escaped.
  EXPECT_EQ(challenge_path(".."), "challenge/%2E%2E");
}

TEST_F(NodeRequestTest, PairingPollIsAGetWithPollTokenAndNoBody) {
  const ApiClient api(server_.base() + "/", new_client());
  // The pairing id is escaped like a challenge id: "p/1?" becomes p%2F1%3F.
  const auto result = send_backend_request(pairing_poll_request(api, "p/1?", "poll-7"));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto r = only_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/v1/node/pairing/p%2F1%3F");
  EXPECT_EQ(header(r, "x-node-poll"), "poll-7");
  // The poll token has its own header; the node token's header must be missing, not merely empty.
  EXPECT_EQ(header(r, "x-node-token"), std::nullopt);
  EXPECT_EQ(r.body, "");
}

TEST_F(NodeRequestTest, PairingStartCarriesJsonButNoToken) {
  const ApiClient api(server_.base(), new_client());
  json::Value body = json::Value::object();
  // Again set in unsorted order, so the expected body shows "name" before "version".
  body["version"] = "0.1.1";
  body["name"] = "PC";
  const auto result = send_backend_request(pairing_start_request(api, std::move(body)));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto r = only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/node/pairing");
  EXPECT_EQ(r.body, R"({"name":"PC","version":"0.1.1"})");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  EXPECT_EQ(header(r, "x-node-token"), std::nullopt);
}

// A node service that moved: every node path answers with a redirect to another origin (another
// port of the loopback address), which records what arrives. The tokens of both kinds stay behind;
// what else the request carries goes along.
TEST(NodeRequestRedirect, TokensNeverReachAnotherOrigin) {
  LoopbackServer elsewhere([](httplib::Server& s) {
    s.Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  // The handlers below hold a reference to this string, so it must be declared before the moved
  // server and outlive it.
  const std::string target = elsewhere.base();
  LoopbackServer moved([&](httplib::Server& s) {
    const auto move_on = [&](const httplib::Request& req, httplib::Response& res) {
      // 307 keeps method and body, which lets the checks below expect a POST with "{}" at the new
      // place; 302 or 303 could turn it into a GET.
      res.set_redirect(target + req.path, 307);
    };
    s.Post(R"(/.*)", move_on);
    s.Get(R"(/.*)", move_on);
  });
  const ApiClient api(moved.base(), new_client());
  // The two requests run one after the other, so index 0 is the POST and index 1 the poll in both
  // servers' records.
  ASSERT_TRUE(send_backend_request(post_node(api, "me", "tok-1", json::Value::object())));
  ASSERT_TRUE(send_backend_request(pairing_poll_request(api, "p-1", "poll-1")));

  const auto arrived = elsewhere.received();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].method, "POST");
  EXPECT_EQ(arrived[0].target, "/v1/node/me");
  EXPECT_EQ(arrived[0].body, "{}");
  EXPECT_EQ(header(arrived[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(arrived[0], "x-node-token"), std::nullopt);
  EXPECT_EQ(arrived[1].target, "/v1/node/pairing/p-1");
  EXPECT_EQ(header(arrived[1], "x-node-poll"), std::nullopt);
  // The service that was asked got them.
  const auto asked = moved.received();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(header(asked[0], "x-node-token"), "tok-1");
  EXPECT_EQ(header(asked[1], "x-node-poll"), "poll-1");
}

}  // namespace
}  // namespace orvanta
