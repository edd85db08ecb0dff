// Synchronisation against a hand-written register, for answers the devnet never gives.
#include "orvanta/sync.h"

#include <algorithm>
#include <atomic>

#include "backend/loopback_server.h"
#include "node_fixture.h"

namespace orvanta {
namespace {

// The Ed25519 example key of RFC 8410, section 10.1.
constexpr const char* kPem =
    "-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\\n"
    "-----END PUBLIC KEY-----";

// A node against a local server whose statistics answer is set by each test and whose block pages
// are always empty. The tests therefore see what the node decides from the statistics and its own
// copy, and page_reads shows whether it went on to ask for blocks.
class HandWrittenRegister : public testing::NodeFixture {
 protected:
  // The lock is needed because the handler reads the text on a server thread.
  void serve_stats(std::string body) {
    std::lock_guard lock(mutex_);
    stats_ = std::move(body);
  }
  NodeShared& start() {
    NodeConfig config;
    config.register_url = server_.base() + "/ledger";
    config.headers_url = server_.base() + "/headers";
    return make_node(std::move(config));
  }
  std::size_t page_reads() const {
    const auto received = server_.received();
    return std::ranges::count_if(
        received, [](const auto& r) { return r.target.starts_with("/ledger/blocks"); });
  }

  // The handlers use the mutex and the text, so both are declared before the server and outlive
  // it.
  std::mutex mutex_;
  std::string stats_;
  testing::LoopbackServer server_{[this](httplib::Server& s) {
    s.Get("/ledger", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(stats_, "application/json");
    });
    s.Get("/ledger/blocks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"blocks":[]})", "application/json");
    });
  }};
};

TEST_F(HandWrittenRegister, MissingHeightIsAnUnreadableRegister) {
  auto& node = start();
  // A height set beforehand shows that an unreadable answer leaves the last known one in place
  // instead of clearing it.
  node.status.ledgers[0].register_tip = 7;
  serve_stats("{}");
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  const auto snap = status_snapshot(node);
  EXPECT_EQ(snap.last_error, "Register nicht erreichbar: Antwort unlesbar: hoehe fehlt");
  EXPECT_EQ(snap.ledgers[0].register_tip, 7u);
  EXPECT_EQ(page_reads(), 0u);
}

TEST_F(HandWrittenRegister, HeadHashComparesWithoutCase) {
  auto& node = start();
  const std::string hash(64, 'a');
  {
    std::lock_guard lock(node.db_mutex);
    // A lone block at height 3, with no predecessors and no signature, is enough: the test needs
    // only a stored tip with a known hash.
    Block tip{.header = {.v = "1", .ledger = "cold:zor", .height = "3"}, .hash = hash};
    ASSERT_TRUE(node.db.insert_blocks(std::span(&tip, 1)).has_value());
  }
  std::string upper = hash;
  // This shift is right for lower-case letters only, which holds because the hash is all 'a'.
  std::ranges::transform(upper, upper.begin(), [](char c) { return c - 'a' + 'A'; });
  serve_stats(R"({"hoehe":3,"kopf":")" + upper + R"(","operatorPublicKey":")" + kPem + R"("})");
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  EXPECT_EQ(page_reads(), 0u);  // the same head: nothing to re-read or fetch
  EXPECT_EQ(status_snapshot(node).ledgers[0].verified_tip, 3u);

  // Another head at the same height is read again (one block from the tip).
  serve_stats(R"({"hoehe":3,"kopf":")" + std::string(64, 'b') + R"(","operatorPublicKey":")" +
              kPem + R"("})");
  // The second call reuses the key pinned by the first, so only the head differs and the call goes
  // to the history check.
  EXPECT_TRUE(sync_ledger(node, "cold:zor"));
  ASSERT_EQ(page_reads(), 1u);
  EXPECT_EQ(server_.received().back().target, "/ledger/blocks?ledger=cold:zor&from=3&limit=1");
}

TEST_F(HandWrittenRegister, PinIgnoresSurroundingWhiteSpace) {
  auto& node = start();
  // The \n and \r here are JSON escapes inside a raw string, so the node receives real line breaks
  // around the key.
  serve_stats(R"({"hoehe":0,"operatorPublicKey":"\n\n  )" + std::string(kPem) + R"(  \r\n"})");
  sync_ledger(node, "cold:zoc");  // nothing to fetch: the page is empty
  {
    std::lock_guard lock(node.db_mutex);
    auto pin = node.db.meta_get("operator_pem:cold:zoc");
    ASSERT_TRUE(pin.has_value());
    // kPem holds a backslash and an n for each line break, as JSON needs; they are turned into
    // real line breaks before the comparison.
    std::string expected = kPem;
    // The stored pin is the text without its surrounding white space (escapes resolved).
    std::size_t at;
    while ((at = expected.find("\\n")) != std::string::npos) expected.replace(at, 2, "\n");
    EXPECT_EQ(pin->value_or(""), expected);
  }
  // The same key with different padding. If the texts were compared untrimmed, this call would
  // report a changed operator key.
  serve_stats(R"({"hoehe":0,"operatorPublicKey":")" + std::string(kPem) + R"(\n"})");
  sync_ledger(node, "cold:zoc");  // nothing to fetch: the page is empty
  for (const auto& row : status_snapshot(node).ledgers) EXPECT_FALSE(row.problem.has_value());
}

}  // namespace
}  // namespace orvanta
