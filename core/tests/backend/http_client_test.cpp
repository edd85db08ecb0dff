/*
 * Runs HttpClient mainly against loopback servers and compares both ends: what send() returns and
 * what the server recorded. A test builds a Request with get(), changes the fields it is about and
 * sends it through a client from make_client(), which yields a Response or a TransportError. An
 * HTTP status such as 503 is still a Response; body limits, refused headers, timeouts, stops and
 * failed connections are errors, and their text must not name an address. Handlers run on server
 * threads, so the state they share with a test is declared before the server and outlives it.
 */
#include "orvanta/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/loopback_server.h"

namespace orvanta::http {
namespace {

using orvanta::testing::ClosedPort;
using orvanta::testing::expect_no_address;
using orvanta::testing::gzip_stored;
using orvanta::testing::LoopbackServer;

// Fills in just the address and headers; the other fields keep their defaults, so a test sets
// method, body, limit or stop token afterwards.
Request get(std::string url, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// A function with a return value cannot use ASSERT_ macros, so a failed creation is recorded as a
// test failure and null is returned.
std::shared_ptr<HttpClient> make_client(ClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

TEST(HttpClientTest, DefaultUserAgentNamesVersionAndSite) {
  const std::string agent = default_user_agent();
  EXPECT_TRUE(agent.starts_with("Orvanta/0.1.1 (+https://")) << agent;
  EXPECT_TRUE(agent.ends_with("/knoten)")) << agent;
  // Default options must name the same agent as default_user_agent(), or clients made without
  // options would send another one.
  const ClientOptions options;
  EXPECT_EQ(options.user_agent, agent);
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options.request_timeout, std::chrono::seconds(20));
}

TEST(HttpClientTest, SendsMethodHeadersBodyAndUserAgent) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content("got " + req.body, "text/plain");
    });
  });
  const auto client = make_client();
  Request request = get(server.base() + "/echo", {{"x-one", "1"}});
  request.method = Method::Post;
  request.body = "payload";
  const auto response = client->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().description;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "got payload");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "payload");
  const auto header = [&](const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? std::optional<std::string>() : it->second;
  };
  EXPECT_EQ(header("x-one"), "1");
  EXPECT_EQ(header("User-Agent"), default_user_agent());
  // libcurl can add "Expect: 100-continue" to a POST on its own and then wait for the server's
  // consent before sending the body; the client must not let that header out.
  EXPECT_EQ(header("Expect"), std::nullopt);
  // A missing header turns into an empty string, in which gzip is not found, so the check fails
  // cleanly instead of reading an empty optional.
  EXPECT_NE(header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST(HttpClientTest, EmptyHeaderValueIsSentNotDropped) {
  orvanta::testing::RawOnceServer server;
  // libcurl takes a header given as "name:" with nothing after it as an order to remove that
  // header, so an empty value needs its own form. The raw request head shows whether the line
  // really went out.
  const auto response = make_client()->send(get(server.base() + "/x", {{"x-empty", ""}}));
  ASSERT_TRUE(response.has_value()) << response.error().description;
  EXPECT_EQ(response->status, 204);
  EXPECT_NE(server.head().find("\r\nx-empty:\r\n"), std::string::npos) << server.head();
}

TEST(HttpClientTest, DecodesGzipAnswers) {
  // More than 70,000 bytes, which is beyond the 65,535 that one stored deflate block can hold; the
  // two-byte letter shows that decoding leaves the bytes alone.
  const std::string text = "{\"hello\":\"gzip \xc3\xa4\"}" + std::string(70000, ' ');
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip_stored(text), "application/octet-stream");
    });
  });
  const auto response = make_client()->send(get(server.base() + "/gz"));
  ASSERT_TRUE(response.has_value()) << response.error().description;
  EXPECT_EQ(response->body, text);
}

TEST(HttpClientTest, BodyLimitCountsDecodedBytes) {
  const std::string body(1000, 'x');
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    s.Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip_stored(body), "application/octet-stream");
    });
  });
  const auto client = make_client();
  struct Case {
    // No value means no limit, which differs from a limit of 0.
    const char* path;
    std::optional<std::size_t> limit;
    bool too_large;
  };
  // The stored gzip form is longer than 1000 bytes, so a limit on the encoded size would refuse
  // the exact-limit case.
  const std::vector<Case> cases = {
      {"/plain", std::nullopt, false},
      {"/plain", 1000, false},
      {"/plain", 999, true},
      {"/gz", 1000, false},
      {"/gz", 999, true},
      {"/plain", 0, true},
  };
  for (const auto& c : cases) {
    // For a case without a limit, -1 becomes the largest std::size_t, so the trace shows a huge
    // number there.
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit.value_or(-1)));
    Request request = get(server.base() + c.path);
    request.max_body_bytes = c.limit;
    const auto response = client->send(request);
    // The limit is inclusive: 1000 decoded bytes pass a limit of 1000 and fail at 999. A limit of
    // 0 refuses a body of any length above zero.
    if (c.too_large) {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().kind, TransportErrorKind::TooLarge);
    } else {
      ASSERT_TRUE(response.has_value()) << response.error().description;
      EXPECT_EQ(response->body, body);
    }
  }
}

TEST(HttpClientTest, SkipErrorBodyKeepsStatusAndDropsBody) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(std::string(100000, 'e'), "text/html");
    });
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fine", "text/plain");
    });
  });
  const auto client = make_client();
  Request fail = get(server.base() + "/fail");
  fail.skip_error_body = true;
  fail.max_body_bytes = 10;  // never reached: the body is not read at all
  // Skipping the body is not a failure: the caller still gets a Response with the real status,
  // just with an empty body.
  const auto failed = client->send(fail);
  ASSERT_TRUE(failed.has_value()) << failed.error().description;
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->body, "");

  Request ok = get(server.base() + "/ok");
  // The flag concerns error statuses alone, so a 200 answer keeps its body.
  ok.skip_error_body = true;
  const auto fine = client->send(ok);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->body, "fine");

  // The same request without the flag, to show that the empty body came from skipping. The limit
  // of 10 has to go as well, or the 100,000 bytes would be refused as too large.
  fail.skip_error_body = false;
  fail.max_body_bytes.reset();
  const auto whole = client->send(fail);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body.size(), 100000u);
}

TEST(HttpClientTest, InvalidRequestFailsWithoutTraffic) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  const auto client = make_client();
  Request marked = get(server.base() + "/x");
  // Whoever builds a request can mark it as unusable; send() hands this text back unchanged as the
  // description.
  marked.invalid = "invalid value for header x-node-token";
  const auto a = client->send(marked);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, TransportErrorKind::Failed);
  EXPECT_EQ(a.error().description, "invalid value for header x-node-token");

  // Headers are checked again at sending, whoever built the request.
  for (const std::string& value : {std::string("a\r\nx-evil: 1"), std::string("a\nb"),
                                   std::string("a\0b", 3), std::string("a\x01")}) {
    // These headers carry no mark, so it is send() itself that has to notice the line breaks and
    // control characters.
    const auto b = client->send(get(server.base() + "/x", {{"x-t", value}}));
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().kind, TransportErrorKind::Failed);
  }
  const auto c = client->send(get(server.base() + "/x", {{"bad name", "v"}}));
  EXPECT_FALSE(c.has_value());
  // Covers the marked request, the bad values and the bad name together: the server saw none of
  // them.
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpClientTest, RefusedConnectionNamesNoAddress) {
  const ClosedPort closed;
  const int port = closed.port();
  const auto response =
      make_client()->send(get("http://127.0.0.1:" + std::to_string(port) + "/v1/node/me"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Failed);
  EXPECT_FALSE(response.error().description.empty());
  expect_no_address(response.error().description, port);
}

TEST(HttpClientTest, UnresolvableHostAndBadUrlNameNoAddress) {
  const auto client = make_client();
  // Three ways to fail before an HTTP answer: a name under the reserved .invalid domain, which
  // does not resolve, a string that is no URL, and a well-formed URL whose scheme is not allowed.
  // None of the messages may repeat a part of the URL.
  for (const std::string url : {"http://orvanta-no-such-host.invalid:4711/v1/node/me",
                                "http//not a url:4711/v1/node/", "ftp://127.0.0.1:4711/v1/x"}) {
    const auto response = client->send(get(url));
    ASSERT_FALSE(response.has_value()) << url;
    const std::string& text = response.error().description;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("orvanta-no-such-host"), std::string::npos) << text;
    EXPECT_EQ(text.find("not a url"), std::string::npos) << text;
    expect_no_address(text, 4711);
  }
}

TEST(HttpClientTest, TlsFailureNamesNoAddress) {
  // A plain HTTP server answers the TLS handshake with garbage.
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  const auto response =
      make_client()->send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Failed);
  EXPECT_FALSE(response.error().description.empty());
  expect_no_address(response.error().description, server.port());
}

TEST(HttpClientTest, FollowsRedirectsOverHttpOnly) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/from",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
    s.Get("/to", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("arrived", "text/plain");
    });
    s.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/secret");
    });
    // Redirects to itself without end, so the request can finish only by the client giving up.
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  });
  const auto client = make_client();
  const auto followed = client->send(get(server.base() + "/from"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");

  // Both are errors rather than a 302 handed back as a Response: one leads to a scheme outside
  // HTTP, the other runs out of permitted redirects.
  for (const char* path : {"/ftp", "/loop"}) {
    const auto refused = client->send(get(server.base() + path));
    ASSERT_FALSE(refused.has_value()) << path;
    expect_no_address(refused.error().description, server.port());
  }
}

// Where a redirect leads decides what goes along: the credentials only to the origin asked (and
// not again once they were left behind), the body only where the method stays POST.
TEST(HttpClientTest, RedirectsCarryCredentialsOnlyToTheOriginAsked) {
  // Each server must redirect to the other, but b starts first, when a has no address yet. The
  // /back handler therefore holds a reference to this string, which is filled in once a exists and
  // before the first request is sent.
  std::string a_base;
  LoopbackServer b([&](httplib::Server& s) {
    s.Get("/land", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Post("/land", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/back", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(a_base + "/land");
    });
  });
  LoopbackServer a([&](httplib::Server& s) {
    s.Get("/land", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Post("/land", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const auto to = [](std::string where, int status) {
      // The returned handler owns its copy of the target and status; references would dangle as
      // soon as to() returns.
      return [where = std::move(where), status](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(where, status);
      };
    };
    s.Get("/same", to("/land", 302));
    s.Get("/away", to(b.base() + "/land", 302));
    // Reaches the same server b by another host name, so what counts as the origin is not tied to
    // the literal loopback address.
    s.Get("/other-name", to("http://localhost:" + std::to_string(b.port()) + "/land", 302));
    // Two hops, a to b and back to a. The landing is on the origin first asked, yet the token must
    // be gone, since it was dropped on the way to b.
    s.Get("/away-and-back", to(b.base() + "/back", 302));
    // 307 keeps POST and body, while 303 turns the request into a GET without one.
    s.Post("/temporary", to(b.base() + "/land", 307));
    s.Post("/see-other", to(b.base() + "/land", 303));
    // A POST answered with 301 also goes on as a GET without its body, but on the same origin, so
    // the token still travels.
    s.Post("/moved", to("/land", 301));
  });
  a_base = a.base();

  struct Case {
    const char* path;
    Method method;
    bool lands_on_a;
    std::string landing_method;
    bool token_arrives;
    std::string body_arrives;
  };
  // Columns in order: path asked, method, whether the landing is on a, method there, token there,
  // body there. For /temporary that means b gets a POST with "payload" but without the token.
  const Case cases[] = {
      {"/same", Method::Get, true, "GET", true, ""},
      {"/away", Method::Get, false, "GET", false, ""},
      {"/other-name", Method::Get, false, "GET", false, ""},
      {"/away-and-back", Method::Get, true, "GET", false, ""},
      {"/temporary", Method::Post, false, "POST", false, "payload"},
      {"/see-other", Method::Post, false, "GET", false, ""},
      {"/moved", Method::Post, true, "GET", true, ""},
  };
  const auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The servers' records grow over the cases, so the sizes taken here mark where this case's
    // requests begin.
    const auto before_a = a.received().size();
    const auto before_b = b.received().size();
    Request request = get(a.base() + c.path, {{"x-plain", "1"}});
    // Credentials are kept apart from headers because a redirect treats them differently: x-plain
    // follows to the landing in each case, the token does not.
    request.credentials = {{"x-node-token", "secret"}};
    request.method = c.method;
    if (c.method == Method::Post) request.body = "payload";
    const auto response = client->send(request);
    ASSERT_TRUE(response.has_value()) << response.error().description;
    EXPECT_EQ(response->status, 204);

    const auto on_a = a.received();
    const auto on_b = b.received();
    // The landing is the last request of the chain and so the last entry of its server. The
    // reference points into the local copies on_a and on_b, not into the server's live record.
    const auto& landing = c.lands_on_a ? on_a.back() : on_b.back();
    ASSERT_EQ(landing.target, "/land");
    EXPECT_EQ(landing.method, c.landing_method);
    EXPECT_EQ(landing.body, c.body_arrives);
    EXPECT_EQ(landing.headers.count("x-node-token"), c.token_arrives ? 1u : 0u);
    EXPECT_EQ(landing.headers.count("x-plain"), 1u);
    // Every request that reached the other origin came without the credentials.
    for (std::size_t i = before_b; i < on_b.size(); ++i) {
      EXPECT_EQ(on_b[i].headers.count("x-node-token"), 0u) << on_b[i].target;
    }
    // The first request, to the origin asked, carried them.
    ASSERT_GT(on_a.size(), before_a);
    EXPECT_EQ(on_a[before_a].headers.count("x-node-token"), 1u);
  }
}

TEST(HttpClientTest, RequestTimeOutEndsAStalledAnswer) {
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      // Bounded, so a client that never times out gets its answer and fails the test instead of
      // hanging it.
      std::unique_lock lock(mutex);
      released.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
      res.status = 204;
    });
  });
  ClientOptions options;
  // Far below the ten seconds the handler may wait, so the client's timeout comes first.
  options.request_timeout = std::chrono::milliseconds(50);
  const auto response = make_client(options)->send(get(server.base() + "/stall"));
  {
    // done changes under the mutex, so the handler cannot miss it between testing its condition
    // and going to sleep. It then returns at once instead of holding its thread for the rest of
    // the ten seconds.
    std::lock_guard lock(mutex);
    done = true;
  }
  released.notify_all();
  ASSERT_FALSE(response.has_value()) << response->status;
  EXPECT_EQ(response.error().kind, TransportErrorKind::Failed);
  // libcurl's own text ("Operation timed out after ...") or its generic "Timeout was reached".
  std::string text = response.error().description;
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_TRUE(text.find("timed out") != std::string::npos ||
              text.find("timeout") != std::string::npos)
      << response.error().description;
  expect_no_address(response.error().description, server.port());
}

TEST(HttpClientTest, AStoppedRequestIsAbandonedWithoutItsAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      ++arrived;
      // The handler and the test wait on the same condition variable for different things: the
      // test for arrived, the handler for released.
      changed.notify_all();
      // Bounded, so a client that does not give up gets its answer and fails the test instead of
      // hanging it.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
      res.status = 204;
    });
  });
  const auto client = make_client();
  std::stop_source stop;
  Request request = get(server.base() + "/stall");
  request.stop = stop.get_token();
  std::optional<std::expected<Response, TransportError>> result;
  // send() blocks until it has a result, so it runs on its own thread while this one asks for the
  // stop.
  std::thread sender([&] { result = client->send(request); });
  {
    std::unique_lock lock(mutex);
    // The stop must hit a request that is already under way; asked for earlier, it would test the
    // other case, the one at the end.
    changed.wait(lock, [&] { return arrived > 0; });
  }
  stop.request_stop();
  // result is written by the sender without a lock, so it may be read only after this join.
  sender.join();
  bool answered = false;
  {
    std::lock_guard lock(mutex);
    answered = released;
    released = true;
  }
  changed.notify_all();
  EXPECT_FALSE(answered);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value()) << (*result)->status;
  EXPECT_EQ(result->error().kind, TransportErrorKind::Failed);
  expect_no_address(result->error().description, server.port());

  // A request whose stop came before it was sent goes nowhere.
  EXPECT_FALSE(client->send(request).has_value());
  std::lock_guard lock(mutex);
  EXPECT_EQ(arrived, 1);
}

TEST(HttpClientTest, SharedClientServesManyThreadsAtOnce) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.matches[1].str(), "text/plain");
    });
  });
  const auto client = make_client();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The numbers do not overlap between threads: thread 0 asks for 0 to 24, thread 7 for 700
        // to 724. An answer handed to the wrong thread therefore shows up as a wrong body.
        const std::string n = std::to_string(t * 100 + i);
        const auto response = client->send(get(server.base() + "/n/" + n));
        if (!response || response->body != n) ++wrong;
      }
    });
  }
  // The threads use locals of this test by reference, so they have to end before the count is read
  // and those locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HttpClientTest, HeaderValueAndNameRules) {
  struct Case {
    std::string value;
    bool valid;
  };
  // Tab is the one control character among the accepted values, and bytes above 0x7f pass, as the
  // UTF-8 letter shows. The zero byte is given as a string of length one, since a literal would be
  // read as empty and count as valid.
  const std::vector<Case> values = {
      {"abc-123", true},
      {"", true},
      {"a b\tc", true},
      {"\xc3\xa4", true},
      {"a\rb", false},
      {"a\nb", false},
      {std::string(1, '\0'), false},
      {"a\x1f", false},
      {"a\x7f", false},
  };
  for (const auto& c : values) EXPECT_EQ(is_valid_header_value(c.value), c.valid) << c.value;
  // Names are stricter than values: they may not be empty or hold a space, and a colon would end
  // the name early.
  EXPECT_TRUE(is_valid_header_name("x-node-token"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_FALSE(is_valid_header_name("x node"));
  EXPECT_FALSE(is_valid_header_name("x:y"));
}

TEST(HttpClientTest, PathSegmentEncoding) {
  // Letters, digits and - _ . ~ stay as they are; other bytes become a percent sign and two
  // upper-case hex digits, one byte at a time, so the letter c3 a4 turns into %C3%A4. "." and ".."
  // are escaped although dots are allowed, because they have a meaning as path segments; "..." has
  // none and stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"a b%", "a%20b%25"},
      {"\n\x7f", "%0A%7F"},
      {"\xc3\xa4", "%C3%A4"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

}  // namespace
}  // namespace orvanta::http
