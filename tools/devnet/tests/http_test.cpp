// The devnet over real HTTP on loopback: what the node's client sees of answers and faults.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devnet/devnet.h"
#include "test_support.h"

namespace devnet {
namespace {

using devnet_test::parse;
using nlohmann::json;

class HttpTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = net_.start();
    ASSERT_TRUE(started) << started.error();
  }

  httplib::Client client(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    httplib::Client c("127.0.0.1", net_.port());
    c.set_read_timeout(timeout);
    c.set_connection_timeout(std::chrono::seconds(2));
    return c;
  }

  Devnet net_{Options{.seed = 3, .ledger_length = 1200}};
};

TEST_F(HttpTest, ServesTheThreeBaseAddressesOnLoopback) {
  EXPECT_GT(net_.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(net_.port());
  EXPECT_EQ(net_.base_url(), base);
  EXPECT_EQ(net_.register_url(), base + "/ledger");
  EXPECT_EQ(net_.headers_url(), base + "/web/v1/node/headers");
  EXPECT_EQ(net_.api_url(), base);
  EXPECT_FALSE(net_.start()) << "a second start fails";
}

TEST_F(HttpTest, RegisterAndChunkAnswersEqualTheLibraryRendering) {
  auto c = client();
  // The ledger id goes into the query unescaped, colon and all.
  auto stats = c.Get("/ledger?ledger=cold:zor");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->status, 200);
  EXPECT_EQ(stats->body, net_.render_stats(kLedgerZor).body);
  EXPECT_EQ(stats->get_header_value("Content-Type"), "application/json");

  auto page = c.Get("/ledger/blocks?ledger=cold:zoc&from=1100&limit=100");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, net_.render_page(kLedgerZoc, 1100, 100).body);

  auto block = c.Get("/ledger/block/17?ledger=cold:zoc");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->body, net_.render_block(kLedgerZoc, 17).body);

  auto chunk = c.Get("/web/v1/node/headers/cold-zor/0.csv");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->status, 200);
  EXPECT_EQ(chunk->body, net_.render_chunk(kLedgerZor, 0).body);
  auto incomplete = c.Get("/web/v1/node/headers/cold-zor/1.csv");
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->status, 404);
}

// Inflates a gzip member, as the node's client would.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(8 * packed.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST_F(HttpTest, LargeAnswersGoOutGzippedWhenTheClientTakesIt) {
  auto c = client();
  c.set_decompress(false);
  const std::string expected = net_.render_chunk(kLedgerZor, 0).body;
  for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
    auto packed = c.Get("/web/v1/node/headers/cold-zor/0.csv", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
    EXPECT_LT(packed->body.size(), expected.size());
    EXPECT_EQ(gunzip(packed->body), expected);
  }
  const std::pair<const char*, bool> offers[] = {
      {"identity", false}, {"gzip;q=0", false}, {"br, gzip;q=0.5", true}, {"deflate", false}};
  for (const auto& [offer, gzipped] : offers) {
    auto answer = c.Get("/web/v1/node/headers/cold-zor/0.csv", {{"Accept-Encoding", offer}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->has_header("Content-Encoding"), gzipped) << offer;
    EXPECT_EQ(gzipped ? gunzip(answer->body) : answer->body, expected) << offer;
  }
}

TEST_F(HttpTest, PairingAndASignedRequestEndToEnd) {
  const devnet_test::NodeKey key(0x77);
  auto c = client();
  const json start{{"name", "PC"},
                   {"os", "windows"},
                   {"publicKey", key.public_hex()},
                   {"sig", key.sign("orvanta1|pair|" + key.public_hex() + "|42")},
                   {"ts", 42},
                   {"version", "0.1.1"}};
  auto started = c.Post("/v1/node/pairing", start.dump(), "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  const json p = parse(started->body);

  httplib::Headers poll_headers{{"x-node-poll", p["pollToken"]}};
  auto polled = c.Get("/v1/node/pairing/" + p["pairingId"].get<std::string>(), poll_headers);
  ASSERT_TRUE(polled);
  const json connected = parse(polled->body);
  ASSERT_EQ(connected["state"], "connected");

  const std::string device = connected["deviceId"];
  const json me{{"sig", key.sign("orvanta1|me|" + device + "|43")}, {"ts", 43}};
  httplib::Headers token{{"x-node-token", connected["nodeToken"]}};
  auto answer = c.Post("/v1/node/me", token, me.dump(), "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(parse(answer->body)["username"], "demo");

  auto replay = c.Post("/v1/node/me", token, me.dump(), "application/json");
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 409);

  httplib::Headers unknown{{"x-node-token", "nt-nobody"}};
  auto refused = c.Post("/v1/node/me", unknown, me.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(parse(refused->body)["code"], "NODE_TOKEN_INVALID");
}

TEST_F(HttpTest, ATruncatedBodyEndsTheConnectionInTheMiddle) {
  net_.add_fault(Fault::answer(FaultKind::kTruncatedBody, Endpoint::kPage));
  auto c = client();
  auto res = c.Get("/ledger/blocks?ledger=cold:zor&from=0&limit=100");
  EXPECT_FALSE(res);
  net_.clear_faults();
  auto whole = c.Get("/ledger/blocks?ledger=cold:zor&from=0&limit=100");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
}

TEST_F(HttpTest, ASlowAnswerOutlastsAShortClientTimeOut) {
  Fault slow = Fault::answer(FaultKind::kSlowAnswer, Endpoint::kStats);
  slow.delay = std::chrono::seconds(30);
  net_.add_fault(slow);
  auto c = client(std::chrono::milliseconds(100));
  auto res = c.Get("/ledger?ledger=cold:zor");
  EXPECT_FALSE(res);
  if (!res) {
    EXPECT_EQ(res.error(), httplib::Error::Read);
  }
  // Other endpoints answer meanwhile, and the destructor cuts the 30 s wait short.
  auto page = client().Get("/ledger/blocks?ledger=cold:zor&from=0&limit=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(HttpTest, StatusOversizeAndNonJsonFaultsReachTheClient) {
  auto c = client();
  Fault gateway = Fault::answer(FaultKind::kHttpStatus, Endpoint::kCheck);
  gateway.status = 502;
  net_.add_fault(gateway);
  auto res = c.Post("/v1/node/check", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_TRUE(parse(res->body).is_discarded());

  net_.clear_faults();
  net_.add_fault(Fault::answer(FaultKind::kOversizeBody, Endpoint::kStats));
  res = c.Get("/ledger?ledger=cold:zoc");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 4194305u);

  net_.clear_faults();
  net_.add_fault(Fault::answer(FaultKind::kNonJsonBody, Endpoint::kAny));
  res = c.Get("/ledger/block/1?ledger=cold:zoc");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(parse(res->body).is_discarded());
}

TEST_F(HttpTest, ConcurrentReadersSeeWholeAnswersWhileTheLedgerGrowsAndFaultsChange) {
  std::vector<std::jthread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([this, t, &bad] {
      auto c = client();
      for (int i = 0; i < 20; ++i) {
        const std::uint64_t from = static_cast<std::uint64_t>(t * 100 + i);
        auto res =
            c.Get("/ledger/blocks?ledger=cold:zor&from=" + std::to_string(from) + "&limit=100");
        if (!res || res->status != 200 || parse(res->body)["blocks"].size() != 100) ++bad;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    net_.grow(kLedgerZor, 10);
    const FaultId id = net_.add_fault(Fault::block(FaultKind::kBadHash, kLedgerZor, 50));
    net_.remove_fault(id);
  }
  readers.clear();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(*net_.head_height(kLedgerZor), 1399u);
}

TEST(HttpGrowth, TheRegisterGrowsWhileItRuns) {
  Devnet net(Options{.ledger_length = 10, .growth_interval = std::chrono::milliseconds(1)});
  ASSERT_TRUE(net.start());
  httplib::Client c("127.0.0.1", net.port());
  // Growth is driven by the devnet's own clock; wait for it with a bound instead of a sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::uint64_t hoehe = 9;
  while (hoehe < 12 && std::chrono::steady_clock::now() < deadline) {
    auto res = c.Get("/ledger?ledger=cold:zoc");
    ASSERT_TRUE(res);
    hoehe = parse(res->body)["hoehe"];
    std::this_thread::yield();
  }
  EXPECT_GE(hoehe, 12u);
  EXPECT_GE(*net.head_height(kLedgerZor), 12u);
}

TEST(HttpStart, AnOccupiedPortIsReportedAndAFixedPortIsUsed) {
  Devnet first;
  ASSERT_TRUE(first.start());
  Devnet second(Options{.port = first.port()});
  auto started = second.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find(std::to_string(first.port())), std::string::npos);
  first.stop();
  first.stop();  // idempotent
}

}  // namespace
}  // namespace devnet
