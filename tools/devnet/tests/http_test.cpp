// The devnet over real HTTP on loopback: what the node's client sees of answers and faults.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "devnet/crypto.h"
#include "devnet/devnet.h"
#include "devnet/encoding.h"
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
  // The slow answer is still held back: it has not gone out.
  EXPECT_EQ(net_.delayed_answers_sent(), 0u);
}

TEST_F(HttpTest, ADelayWaitedOutIsCountedWhenTheAnswerGoesOut) {
  Fault slow = Fault::answer(FaultKind::kSlowAnswer, Endpoint::kPage);
  slow.delay = std::chrono::milliseconds(1);
  slow.from = 100;
  net_.add_fault(slow);
  auto c = client();
  auto first = c.Get("/ledger/blocks?ledger=cold:zor&from=0&limit=1");
  ASSERT_TRUE(first);
  EXPECT_EQ(net_.delayed_answers_sent(), 0u);
  auto delayed = c.Get("/ledger/blocks?ledger=cold:zor&from=100&limit=1");
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 200);
  EXPECT_EQ(net_.delayed_answers_sent(), 1u);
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

// What is wrong with a page of cold:zor asked for from `from`, or empty when it is whole and
// consistent: heights follow on from `from`, each `prev` names the previous block's hash, each
// hash is the digest of its header, and each signature verifies, except at `unsigned_height`
// where a fault may spoil it. `min_size` and `max_size` bound the number of blocks: the ledger
// may grow while the page is made.
std::string page_fault(const json& page, std::uint64_t from, std::size_t min_size,
                       std::size_t max_size, const PublicKey& key, std::uint64_t unsigned_height) {
  if (!page.is_object() || !page.contains("blocks") || !page["blocks"].is_array()) {
    return "not a page";
  }
  const json& blocks = page["blocks"];
  if (blocks.size() < min_size || blocks.size() > max_size) {
    return std::to_string(blocks.size()) + " blocks, expected " + std::to_string(min_size) +
           " to " + std::to_string(max_size);
  }
  std::string previous_hash;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const json& b = blocks[i];
    const std::uint64_t height = from + i;
    const std::string where = "at height " + std::to_string(height) + ": ";
    const json& h = b["header"];
    const Header header{.v = h["v"],
                        .ledger = h["ledger"],
                        .height = h["height"],
                        .prev = h["prev"],
                        .merkle_root = h["merkleRoot"],
                        .tx_count = h["txCount"],
                        .ts = h["ts"]};
    if (header.height != std::to_string(height)) return where + "height " + header.height;
    if (header.ledger != kLedgerZor) return where + "ledger " + header.ledger;
    if (i > 0 && header.prev != previous_hash) return where + "prev is not the previous hash";
    const std::string hash = b["hash"];
    if (hash != to_hex(header_digest(header))) return where + "hash is not the header digest";
    if (height != unsigned_height) {
      const auto raw_hash = from_hex(hash);
      const auto signature = from_hex_array<64>(b["signature"].get<std::string>());
      if (!raw_hash || !signature || !ed25519_verify(key, *raw_hash, *signature)) {
        return where + "signature does not verify";
      }
    }
    previous_hash = hash;
  }
  return {};
}

TEST_F(HttpTest, ConcurrentReadersSeeWholeAnswersWhileTheLedgerGrowsAndFaultsChange) {
  constexpr int kReaders = 8;
  constexpr int kPagesEach = 20;
  constexpr std::uint64_t kFaultHeight = 150;
  const PublicKey key = *net_.operator_public_key(kLedgerZor);
  // Faults that leave the chain of cold:zor pages intact: content, chunk and key faults, a bad
  // signature (whose block the readers do not verify), and faults aimed elsewhere that must not
  // leak into these pages.
  const std::vector<Fault> churn = [] {
    Fault other_ledger_page = Fault::answer(FaultKind::kHttpStatus, Endpoint::kPage);
    other_ledger_page.ledger = kLedgerZoc;
    return std::vector<Fault>{
        Fault::block(FaultKind::kMerkleMismatch, kLedgerZor, kFaultHeight),
        Fault::block(FaultKind::kBadSignature, kLedgerZor, kFaultHeight),
        Fault::block(FaultKind::kCountMismatch, kLedgerZor, kFaultHeight + 1),
        Fault::block(FaultKind::kIdMismatch, kLedgerZor, kFaultHeight + 2),
        Fault::block(FaultKind::kChunkMalformedRow, kLedgerZor, kFaultHeight + 3),
        Fault::key(FaultKind::kChangeOperatorKey, kLedgerZor),
        Fault::block(FaultKind::kBadPrev, kLedgerZoc, kFaultHeight + 4),
        Fault::block(FaultKind::kHeightGap, kLedgerZoc, kFaultHeight + 5),
        Fault::answer(FaultKind::kNonJsonBody, Endpoint::kChunk),
        other_ledger_page,
    };
  }();

  std::latch go(1);
  std::atomic<int> finished{0};
  std::atomic<int> pages{0};
  std::mutex problems_mutex;
  std::vector<std::string> problems;
  std::vector<std::jthread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      auto c = client();
      go.wait();
      for (int i = 0; i < kPagesEach; ++i) {
        // Every other page lies at the head, so it meets blocks grown (and signed) meanwhile;
        // the others cover the faulted heights.
        const std::uint64_t head_before = *net_.head_height(kLedgerZor);
        const std::uint64_t from = i % 2 == 0 ? head_before - 40 + static_cast<std::uint64_t>(t)
                                              : kFaultHeight - 50 + static_cast<std::uint64_t>(t);
        auto res =
            c.Get("/ledger/blocks?ledger=cold:zor&from=" + std::to_string(from) + "&limit=100");
        const std::uint64_t head_after = *net_.head_height(kLedgerZor);
        std::string problem;
        if (!res) {
          problem = "no answer: " + httplib::to_string(res.error());
        } else if (res->status != 200) {
          problem = "status " + std::to_string(res->status);
        } else {
          try {
            problem = page_fault(
                parse(res->body), from, std::min<std::uint64_t>(100, head_before - from + 1),
                std::min<std::uint64_t>(100, head_after - from + 1), key, kFaultHeight);
          } catch (const json::exception& e) {  // a field missing or of the wrong type
            problem = std::string("malformed page: ") + e.what();
          }
        }
        ++pages;
        if (!problem.empty()) {
          std::lock_guard lock(problems_mutex);
          problems.push_back("from " + std::to_string(from) + ": " + problem);
        }
      }
      ++finished;
    });
  }

  // Mutate until the last reader is done, so that every page is made while the chain grows and
  // faults come and go.
  go.count_down();
  std::uint64_t grown = 0;
  std::optional<FaultId> active;
  for (std::size_t i = 0; i == 0 || finished.load() < kReaders; ++i) {
    net_.grow(kLedgerZor, 1);
    ++grown;
    const FaultId added = net_.add_fault(churn[i % churn.size()]);
    if (active) {
      EXPECT_TRUE(net_.remove_fault(*active));
    }
    active = added;
    std::this_thread::yield();
  }
  readers.clear();
  EXPECT_EQ(pages, kReaders * kPagesEach);
  EXPECT_TRUE(problems.empty()) << problems.size() << " bad pages, first "
                                << (problems.empty() ? "" : problems.front());
  EXPECT_EQ(*net_.head_height(kLedgerZor), 1199 + grown);
}

// Hands out growth steps one at a time in place of the devnet's clock: the growth thread waits in
// wait() for a step, and step() returns once that step is done and the thread waits again.
class GrowthSteps {
 public:
  std::function<bool(std::stop_token)> wait_function() {
    return [this](std::stop_token stop) { return wait(stop); };
  }

  // Allows one step and waits until the growth thread has made it; false when it does not come
  // back within a generous bound (a hang, not a measurement).
  bool step() {
    std::unique_lock lock(mutex_);
    ++granted_;
    cv_.notify_all();
    return cv_.wait_for(lock, kBound, [this] { return waits_ > granted_; });
  }

  // Waits until the growth thread waits for its first step.
  bool started() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kBound, [this] { return waits_ > 0; });
  }

 private:
  static constexpr std::chrono::seconds kBound{30};

  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waits_;
    cv_.notify_all();
    if (!cv_.wait(lock, stop, [this] { return granted_ > taken_; })) return false;
    ++taken_;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::uint64_t waits_ = 0;
  std::uint64_t granted_ = 0;
  std::uint64_t taken_ = 0;
};

TEST(HttpGrowth, EachGrowthStepAddsOneBlockToEveryLedger) {
  GrowthSteps steps;
  // An interval of an hour: every step below comes from the injected wait, not the clock.
  Devnet net(Options{.ledger_length = 10,
                     .growth_interval = std::chrono::hours(1),
                     .growth_wait = steps.wait_function()});
  ASSERT_TRUE(net.start());
  ASSERT_TRUE(steps.started());
  EXPECT_EQ(*net.head_height(kLedgerZor), 9u) << "no growth before the first step";
  EXPECT_EQ(*net.head_height(kLedgerZoc), 9u);

  httplib::Client c("127.0.0.1", net.port());
  for (std::uint64_t head = 10; head <= 12; ++head) {
    SCOPED_TRACE(head);
    ASSERT_TRUE(steps.step());
    for (const char* ledger : {kLedgerZor, kLedgerZoc}) {
      EXPECT_EQ(*net.head_height(ledger), head) << ledger;
      auto res = c.Get(std::string("/ledger?ledger=") + ledger);
      ASSERT_TRUE(res);
      const json stats = parse(res->body);
      EXPECT_EQ(stats["hoehe"], head) << ledger;
      EXPECT_EQ(stats["kopf"], *net.block_hash(ledger, head)) << ledger;
      EXPECT_EQ(net.block(ledger, head)->header.prev, *net.block_hash(ledger, head - 1));
    }
  }
  net.stop();  // returns although the growth thread waits for a step that never comes
  EXPECT_EQ(*net.head_height(kLedgerZor), 12u);
}

TEST(HttpGrowth, TheRegisterGrowsOnItsOwnClockWhileItRuns) {
  Devnet net(Options{.ledger_length = 10, .growth_interval = std::chrono::milliseconds(1)});
  ASSERT_TRUE(net.start());
  // A bounded wait for the devnet's own timer; it polls the library, not the server, and sleeps
  // between looks instead of spinning.
  const auto grown = [&net] {
    return *net.head_height(kLedgerZor) >= 12 && *net.head_height(kLedgerZoc) >= 12;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!grown() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(grown());
  httplib::Client c("127.0.0.1", net.port());
  auto res = c.Get("/ledger?ledger=cold:zoc");
  ASSERT_TRUE(res);
  EXPECT_GE(parse(res->body)["hoehe"].get<std::uint64_t>(), 12u);
}

TEST(HttpStart, AnOccupiedPortIsReportedAndAFixedPortIsUsed) {
  Devnet first;
  ASSERT_TRUE(first.start());
  const std::uint16_t port = first.port();
  Devnet second(Options{.port = port});
  auto refused = second.start();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(std::to_string(port)), std::string::npos);

  // A second stop() is harmless, and after it the port is closed and free again.
  first.stop();
  first.stop();
  httplib::Client gone("127.0.0.1", port);
  gone.set_connection_timeout(std::chrono::seconds(2));
  EXPECT_FALSE(gone.Get("/ledger?ledger=cold:zor"));

  // A devnet told to use that port reports it and serves on it.
  Devnet fixed(Options{.port = port, .seed = 5, .ledger_length = 20});
  auto started = fixed.start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(fixed.port(), port);
  EXPECT_EQ(fixed.base_url(), "http://127.0.0.1:" + std::to_string(port));
  httplib::Client c("127.0.0.1", port);
  auto res = c.Get("/ledger?ledger=cold:zor");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, fixed.render_stats(kLedgerZor).body);
  EXPECT_EQ(parse(res->body)["hoehe"], 19);
}

}  // namespace
}  // namespace devnet
