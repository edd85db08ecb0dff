/*
 * Runs the register client's read functions against a loopback HTTP server and checks both what
 * was sent and what came back. A test registers the answers it needs, reads through a
 * RegisterClient that holds a ledger base and a header base, and then compares the parsed values
 * or the error text. Where the request itself matters, the test looks in server.received(), which
 * lists requests in order of arrival. Some handlers capture test data by reference, so that data
 * is declared before the server and outlives it. The last test has no server and reads from a
 * closed port.
 */
#include "orvanta/register_client.h"

#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/gzip_stream.h"
#include "backend/loopback_server.h"

namespace orvanta {
namespace {

using testing::GzipStream;
using testing::LoopbackServer;

// Builds one block as JSON text. The arguments are pasted in without escaping, so they must hold
// no quotes or backslashes. The height is a JSON string, which lets a test send one that is no
// number, such as "6a"; the tag becomes the hash and tells blocks of equal height apart.
std::string block_json(std::string_view ledger, std::string_view height, std::string_view tag) {
  return fmt::format(
      R"({{"header":{{"v":"1","ledger":"{}","height":"{}","prev":"p","merkleRoot":"m",)"
      R"("txCount":"0","ts":"t"}},"hash":"{}","signature":"s"}})",
      ledger, height, tag);
}

class RegisterClientTest : public ::testing::Test {
 protected:
  // Both bases end in slashes, yet the tests expect "/ledger?ledger=..." and
  // "/headers/cold-zor/12.csv", so surplus slashes must not reach the request.
  RegisterClient client(const LoopbackServer& server) {
    auto http = http::HttpClient::create(
        http::ClientOptions{.connect_timeout = std::chrono::milliseconds(2000),
                            .request_timeout = std::chrono::milliseconds(5000)});
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(http.has_value());
    return RegisterClient(server.base() + "/ledger//", server.base() + "/headers/", *http);
  }
};

TEST_F(RegisterClientTest, StatisticsAddressAndAcceptHeader) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/ledger", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"hoehe":12,"kopf":"AB","operatorPublicKey":"k"})", "application/json");
    });
  });
  auto stats = register_read_stats(client(server), "cold:zor");
  ASSERT_TRUE(stats.has_value()) << stats.error().text();
  EXPECT_EQ(stats->hoehe, 12u);
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  // The colon of the ledger name goes into the query unescaped.
  EXPECT_EQ(received[0].target, "/ledger?ledger=cold:zor");
  ASSERT_EQ(received[0].headers.count("accept"), 1u);
  EXPECT_EQ(received[0].headers.find("accept")->second, "application/json");
}

TEST_F(RegisterClientTest, AnswerFailures) {
  // The JSON part is 11 bytes long, so the padding brings the body to exactly kRegisterAnswerLimit
  // bytes. "/over" adds one byte. "/replaced" keeps limit - 2 bytes and adds one invalid byte:
  // limit - 1 bytes arrive, but they decode to limit - 2 + 3 = limit + 1.
  const std::string at_limit = "{\"hoehe\":1}" + std::string(kRegisterAnswerLimit - 11, ' ');
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"/404", 404, "{}", "HTTP 404"},
      {"/500", 500, "<html>", "HTTP 500"},
      {"/empty", 204, "", "Antwort unlesbar: EOF while parsing a value at line 1 column 0"},
      {"/two", 200, "{} {}", "Antwort unlesbar: trailing characters at line 1 column 4"},
      {"/over", 200, at_limit + " ", "Antwort unlesbar: zu groß"},
      // Each invalid byte becomes three: a body under the limit can decode to a text over it.
      {"/replaced", 200, at_limit.substr(0, kRegisterAnswerLimit - 2) + "\xFF",
       "Antwort unlesbar: zu groß"},
  };
  LoopbackServer server([&](httplib::Server& s) {
    for (const auto& c : cases) {
      s.Get(c.path, [&c](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        // A 204 answer carries no body, so the client is left with an empty text to parse.
        if (c.status != 204) res.set_content(c.body, "application/json");
      });
    }
    s.Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(at_limit, "application/json");
    });
  });
  auto http = http::HttpClient::create();
  ASSERT_TRUE(http.has_value());
  for (const auto& c : cases) {
    // The statistics read of a register whose base address is the case's path.
    RegisterClient reg(server.base() + c.path, "", *http);
    auto stats = register_read_stats(reg, "cold:zor");
    ASSERT_FALSE(stats.has_value()) << c.path;
    EXPECT_EQ(stats.error().text(), c.error) << c.path;
  }
  // The limit itself is still allowed: the same padded body that fails with one more byte is read
  // here, trailing spaces included.
  RegisterClient reg(server.base() + "/exact", "", *http);
  auto exact = register_read_stats(reg, "cold:zor");
  ASSERT_TRUE(exact.has_value()) << exact.error().text();
  EXPECT_EQ(exact->hoehe, 1u);
}

TEST_F(RegisterClientTest, PagesAreCutFilteredAndSorted) {
  // Seven blocks in mixed order: "e" belongs to another ledger, "f" has an unreadable height and
  // "g" lies below the requested start of 5. The other four are to be kept.
  const std::string page = "{\"blocks\":[" + block_json("cold:zor", "7", "a") + "," +
                           block_json("cold:zor", "5", "b") + "," +
                           block_json("cold:zor", "6", "c") + "," +
                           block_json("cold:zor", "6", "d") + "," +
                           block_json("cold:zoc", "8", "e") + "," +
                           block_json("cold:zor", "6a", "f") + "," +
                           block_json("cold:zor", "4", "g") + "]}";
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/ledger/blocks", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "application/json");
    });
  });
  auto blocks = fetch_register_blocks(client(server), "cold:zor", 5, 250);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().text();
  std::string order;
  for (const auto& b : *blocks) order += b.hash;
  // Heights 5, 6, 6, 7 in ascending order. Both blocks of height 6 stay, and "c" remains before
  // "d" as in the answer.
  EXPECT_EQ(order, "bcda");
  // The caller asked for 250 blocks, but the request asks for no more than 100.
  EXPECT_EQ(server.received().at(0).target, "/ledger/blocks?ledger=cold:zor&from=5&limit=100");
}

TEST_F(RegisterClientTest, ChunkAddressAndSingleBlock) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/headers/cold-zor/12.csv", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("height,v\n12000,1,p,m,0,t,h,s\n", "text/csv");
    });
    s.Get("/ledger/block/3", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"transactions":[],"hash":"h"})", "application/json");
    });
  });
  const auto reg = client(server);
  // The chunk read has to come before the block read, since the checks below find the requests by
  // position: 0 is the chunk, 1 the block. In the chunk's path the ledger is written "cold-zor",
  // in the block's query "cold:zor".
  auto chunk = fetch_header_chunk(reg, "cold:zor", 12);
  ASSERT_TRUE(chunk.has_value()) << chunk.error().text();
  ASSERT_EQ(chunk->size(), 1u);
  EXPECT_EQ((*chunk)[0].header.height, "12000");
  auto block = fetch_register_block(reg, "cold:zor", 3);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ((*block)["hash"], "h");
  EXPECT_EQ(server.received().at(1).target, "/ledger/block/3?ledger=cold:zor");
  // Unlike the statistics read, the CSV read sends no Accept header.
  EXPECT_EQ(server.received().at(0).headers.count("accept"), 0u);
}

// A body without end, as it arrives or gzip-compressed (a few KB that decode to megabytes, sent
// without end): the read ends once the decoded text passes its limit, long before the client's
// time-out.
TEST_F(RegisterClientTest, EndlessBodiesEndAtTheLimit) {
  // One piece of the body: 1000 rows of 15 characters plus the digits of the row number, 17890
  // bytes in all.
  const std::string rows = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += fmt::format("{},1,p,m,0,t,h,s\n", i);
    return text;
  }();
  const auto endless = [&](bool gzip) {
    return [&rows, gzip](const httplib::Request&, httplib::Response& res) {
      if (gzip) res.set_header("Content-Encoding", "gzip");
      // One compressor per response, shared by the calls of the provider, so that the pieces
      // continue a single gzip stream. It is held by a shared_ptr because the provider outlives
      // this handler's call and has to be copyable.
      auto deflater = gzip ? std::make_shared<GzipStream>() : nullptr;
      // Not a text type, which the server library would compress once more on its own.
      res.set_chunked_content_provider(
          "application/octet-stream", [&rows, deflater](std::size_t, httplib::DataSink& sink) {
            const std::string piece = deflater ? deflater->compress(rows) : rows;
            // The result of the write goes back to the server, so the provider stops being called
            // once the client has hung up.
            return sink.write(piece.data(), piece.size());
          });
    };
  };
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/headers/cold-zor/0.csv", endless(false));
    s.Get("/headers/cold-zor/1.csv", endless(true));
    s.Get("/ledger", endless(true));
  });
  const auto reg = client(server);
  for (const std::uint64_t chunk : {0, 1}) {
    auto read = fetch_header_chunk(reg, "cold:zor", chunk);
    ASSERT_FALSE(read.has_value()) << chunk;
    EXPECT_EQ(read.error().text(), "Antwort unlesbar: zu groß") << chunk;
  }
  auto stats = register_read_stats(reg, "cold:zor");
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().text(), "Antwort unlesbar: zu groß");
}

TEST_F(RegisterClientTest, RefusedConnectionIsANetworkError) {
  auto http = http::HttpClient::create();
  ASSERT_TRUE(http.has_value());
  const testing::ClosedPort closed;
  const int port = closed.port();
  RegisterClient reg("http://127.0.0.1:" + std::to_string(port) + "/ledger", "", *http);
  auto stats = register_read_stats(reg, "cold:zor");
  ASSERT_FALSE(stats.has_value());
  const std::string text = stats.error().text();
  EXPECT_TRUE(text.starts_with("Netz: ")) << text;
  // The message must not give away the port that was tried.
  EXPECT_EQ(text.find(std::to_string(port)), std::string::npos) << text;
}

}  // namespace
}  // namespace orvanta
