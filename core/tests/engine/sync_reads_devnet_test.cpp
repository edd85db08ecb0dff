// How a synchronisation reads the register: one read at a time, in the order of the heights, and
// a header chunk that is too large or never ends refused like any other chunk that does not read.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devnet_node.h"
#include "orvanta/register_client.h"
#include "orvanta/sync.h"
#include "register_proxy.h"

namespace orvanta {
namespace {

using devnet::Endpoint;
using devnet::Fault;
using devnet::FaultKind;

constexpr const char* kLedger = "cold:zor";
std::string stats_read() { return fmt::format("/ledger?ledger={}", kLedger); }
std::string chunk_read(std::uint64_t number) {
  return fmt::format("{}/cold-zor/{}.csv", devnet::kHeadersPath, number);
}
std::vector<std::string> page_reads(std::uint64_t from, std::uint64_t to) {
  std::vector<std::string> out;
  for (std::uint64_t at = from; at <= to; at += 100) {
    out.push_back(fmt::format("/ledger/blocks?ledger={}&from={}&limit=100", kLedger, at));
  }
  return out;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SyncReadsTest : public testing::DevnetNodeFixture {
 protected:
  NodeShared& start_behind_proxy(std::uint64_t length) {
    return start(length, NodeConfig{.register_url = proxy_.register_url(),
                                    .headers_url = proxy_.headers_url()});
  }

  testing::RegisterProxy proxy_{net_};
};

struct ReadOrderCase {
  const char* name;
  std::uint64_t length;
  std::optional<Fault> fault;
  int calls;
  std::vector<std::string> reads;                // every register read of the calls, in order
  std::function<void(NodeShared&)> before = {};  // done to the node before the first call
};

void PrintTo(const ReadOrderCase& c, std::ostream* os) { *os << c.name; }

class SyncReadOrderTest : public SyncReadsTest,
                          public ::testing::WithParamInterface<ReadOrderCase> {};

// The register holds each answer back until another read arrives (or a moment has passed), so
// reads that a node made at once would be seen together here.
TEST_P(SyncReadOrderTest, OneReadAtATimeInTheOrderOfTheHeights) {
  const auto& c = GetParam();
  auto& node = start_behind_proxy(c.length);
  if (c.fault) net_->add_fault(*c.fault);
  if (c.before) c.before(node);
  proxy_.hold_answers(std::chrono::milliseconds(10));
  for (int i = 0; i < c.calls; ++i) (void)sync_ledger(node, kLedger);

  EXPECT_EQ(proxy_.most_at_once(), 1);
  EXPECT_EQ(proxy_.reads(), c.reads);
}

// The copy has room for the keys it pins, not for a chunk of 1000 headers.
void leave_no_room(NodeShared& node) {
  std::lock_guard lock(node.db_mutex);
  auto count = node.db.prepare("PRAGMA page_count", {});
  ASSERT_TRUE(count && count->step().value_or(false));
  const std::int64_t pages = count->column_int64(0).value();
  ASSERT_TRUE(node.db.execute(fmt::format("PRAGMA max_page_count={}", pages + 2)).has_value());
}

Fault failed_chunk(std::uint64_t from) {
  Fault fault{.kind = FaultKind::kHttpStatus, .endpoint = Endpoint::kChunk, .status = 404};
  fault.from = from;
  return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SyncReadOrderTest,
    ::testing::Values(
        // Four chunks and ten pages, then the chunk that completes the copy.
        ReadOrderCase{"TwoCallsOfAFreshCopy", 6000, std::nullopt, 2,
                      std::vector<std::string>{stats_read(), chunk_read(0), chunk_read(1),
                                               chunk_read(2), chunk_read(3)} +
                          page_reads(4000, 4900) +
                          std::vector<std::string>{stats_read(), chunk_read(5)}},
        // Chunk 1 does not read: pages go on from its first height.
        ReadOrderCase{"FailedChunkHandsOverToPages", 2500, failed_chunk(1000), 1,
                      std::vector<std::string>{stats_read(), chunk_read(0), chunk_read(1)} +
                          page_reads(1000, 1900)},
        // A short last page ends the phase.
        ReadOrderCase{
            "ShortLastPage", 1250, std::nullopt, 1,
            std::vector<std::string>{stats_read(), chunk_read(0)} + page_reads(1000, 1200)},
        // Chunk 0 is refused by its alarm, or cannot be stored, while chunk 1 is read ahead: the
        // read ahead is the call's last.
        ReadOrderCase{"RefusedChunkEndsTheCall", 2000,
                      Fault::block(FaultKind::kBadSignature, kLedger, 999), 1,
                      std::vector<std::string>{stats_read(), chunk_read(0), chunk_read(1)}},
        ReadOrderCase{"FailedStoreEndsTheCall", 2000, std::nullopt, 1,
                      std::vector<std::string>{stats_read(), chunk_read(0), chunk_read(1)},
                      leave_no_room}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunk 1 of a 2500-block register, served by the test: `body` makes the answer from the honest
// chunk text. Every case but the one at the limit fails the chunk read: the chunk phase ends
// there, pages go on from 1000, and nothing is raised or recorded.
struct HostileChunkCase {
  const char* name;
  std::function<void(const std::string& honest, httplib::Response& res)> body;
  bool refused;
};

void PrintTo(const HostileChunkCase& c, std::ostream* os) { *os << c.name; }

class SyncHostileChunkTest : public SyncReadsTest,
                             public ::testing::WithParamInterface<HostileChunkCase> {};

TEST_P(SyncHostileChunkTest, AChunkOverTheLimitIsRefusedAndPagesGoOn) {
  const auto& c = GetParam();
  auto& node = start_behind_proxy(2500);
  const std::string honest = net_->render_chunk(kLedger, 1).body;
  proxy_.serve_chunks([&](const std::string&, std::uint64_t number, httplib::Response& res) {
    if (number != 1) return false;
    c.body(honest, res);
    return true;
  });

  const bool caught_up = sync_ledger(node, kLedger);
  const std::vector<std::string> chunks{stats_read(), chunk_read(0), chunk_read(1)};
  if (c.refused) {
    EXPECT_FALSE(caught_up);  // ten pages reach 1999 only
    EXPECT_EQ(proxy_.reads(), chunks + page_reads(1000, 1900));
    EXPECT_EQ(stored_blocks(kLedger), 2000u);
  } else {
    EXPECT_TRUE(caught_up);
    EXPECT_EQ(proxy_.reads(), chunks + page_reads(2000, 2400));
    EXPECT_EQ(stored_blocks(kLedger), 2500u);
  }
  EXPECT_TRUE(net_->service().alarms().empty());
  const auto snap = status_snapshot(node);
  EXPECT_FALSE(snap.ledgers[0].problem.has_value());
  EXPECT_FALSE(snap.last_error.has_value());
}

// The honest rows padded with blank lines (skipped by the reader) to `size` bytes.
void padded_to(std::size_t size, const std::string& honest, httplib::Response& res) {
  std::string body = honest;
  body.resize(size, '\n');
  res.set_content(body, "text/csv");
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, SyncHostileChunkTest,
    ::testing::Values(HostileChunkCase{"WholeChunkAtTheLimit",
                                       [](const std::string& honest, httplib::Response& res) {
                                         padded_to(kChunkAnswerLimit, honest, res);
                                       },
                                       false},
                      HostileChunkCase{"WholeChunkOverTheLimit",
                                       [](const std::string& honest, httplib::Response& res) {
                                         padded_to(kChunkAnswerLimit + 1, honest, res);
                                       },
                                       true},
                      HostileChunkCase{"OneRowMoreThanAChunk",
                                       [](const std::string& honest, httplib::Response& res) {
                                         const auto last = honest.rfind('\n', honest.size() - 2);
                                         res.set_content(honest + honest.substr(last + 1),
                                                         "text/csv");
                                       },
                                       true},
                      // Rows without end: the read ends at the limit, not at the client's time-out.
                      HostileChunkCase{"EndlessRows",
                                       [](const std::string& honest, httplib::Response& res) {
                                         res.set_chunked_content_provider(
                                             "text/csv",
                                             [honest](std::size_t, httplib::DataSink& sink) {
                                               return sink.write(honest.data(), honest.size());
                                             });
                                       },
                                       true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta
