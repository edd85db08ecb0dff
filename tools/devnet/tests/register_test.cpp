// The register's answers as the library renders them, and what each block and key fault does
// to them.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "devnet/devnet.h"
#include "devnet/encoding.h"
#include "test_support.h"

namespace devnet {
namespace {

using devnet_test::parse;
using nlohmann::json;

// Heights start at 0, so the head is 2499. The page table, the chunk tests and the growth by 500
// below are all worked out from this number and must change with it.
constexpr std::uint64_t kLength = 2500;  // chunks 0 and 1 complete, chunk 2 not

// Each test builds its own Devnet from these options, so faults and growth stay inside one test.
// Some tests rely on the content they yield: transactions at kH, a block without transactions in
// kLedgerZor, and a shuffled block among the first 40 of kLedgerZoc.
Options options() { return Options{.seed = 11, .ledger_length = kLength}; }

// All seven keys must be present: operator[] on a const json neither inserts nor throws for a
// missing one.
Header header_of(const json& h) {
  return Header{.v = h["v"],
                .ledger = h["ledger"],
                .height = h["height"],
                .prev = h["prev"],
                .merkle_root = h["merkleRoot"],
                .tx_count = h["txCount"],
                .ts = h["ts"]};
}

// Recomputes the digest from the header as served. The transactions play no part, so a wrong
// Merkle root or count is not noticed here.
bool hash_matches(const json& block) {
  return block["hash"] == to_hex(header_digest(header_of(block["header"])));
}

// Checks against the key of the ledger named in the block's own header, taken from net and not
// from the stats. The signed message is the served hash, not a recomputed one, so pair this with
// hash_matches to tie the signature to the header.
bool signature_valid(const Devnet& net, const json& block) {
  const std::string ledger = block["header"]["ledger"];
  return devnet_test::openssl_verify(*net.operator_public_key(ledger),
                                     devnet_test::unhex(block["hash"].get<std::string>()),
                                     block["signature"].get<std::string>());
}

// The id is taken as served and not recomputed, which lets the id fault be seen. Only signer may
// be absent; it then becomes an empty string.
Transaction transaction_of(const json& t) {
  Transaction tx{.position = t["position"],
                 .v = t["v"],
                 .type = t["type"],
                 .ledger = t["ledger"],
                 .from = t["from"],
                 .to = t["to"],
                 .amount = t["amount"],
                 .nonce = t["nonce"],
                 .ts = t["ts"],
                 .memo = t["memo"],
                 .signer = t.value("signer", ""),
                 .id = t["id"]};
  return tx;
}

// The Merkle root is computed over transactions in position order, while a block may list them in
// another, so sort before hashing.
std::vector<Transaction> sorted_transactions(const json& block) {
  std::vector<Transaction> txs;
  for (const json& t : block["transactions"]) txs.push_back(transaction_of(t));
  std::stable_sort(txs.begin(), txs.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  return txs;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline, end is npos and the count is huge; substr cuts it to the rest of
    // the text.
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Unlike lines_of, this keeps empty fields at the end: "a,b," gives three fields, and an empty row
// gives one empty field. The column counts in the fault checks depend on that.
std::vector<std::string> split(const std::string& row) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = row.find(',', start);
    out.push_back(row.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// Looks the row up by its height and not by its index, because a height gap shifts the rows after
// it. Callers dereference the result, so they must expect the row to exist.
std::optional<std::string> chunk_row(const Devnet& net, std::uint64_t height) {
  const auto lines = lines_of(net.render_chunk(kLedgerZor, height / 1000).body);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The comma makes the match exact; without it, height 150 would also match a row for 1500.
    if (lines[i].starts_with(std::to_string(height) + ",")) return lines[i];
  }
  return std::nullopt;
}

bool openssl_reads_pem(const std::string& pem) {
  // The BIO reads pem in place without copying it, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // A failed parse leaves key null and gives false; a readable key of another type is refused too.
  return key && EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519;
}

TEST(Register, StatsNameTheHeadAndTheOperatorKey) {
  Devnet net(options());
  const json stats = parse(net.render_stats(kLedgerZor).body);
  EXPECT_EQ(stats["hoehe"], kLength - 1);
  EXPECT_EQ(stats["kopf"], *net.block_hash(kLedgerZor, kLength - 1));
  EXPECT_EQ(stats["operatorPublicKey"], *net.operator_key_pem(kLedgerZor));
  EXPECT_TRUE(openssl_reads_pem(stats["operatorPublicKey"]));

  const Answer unknown = net.render_stats("cold:xyz");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(parse(unknown.body)["code"], "LEDGER_UNKNOWN");
}

TEST(Register, PagesHoldAtMostOneHundredBlocksUpToTheHead) {
  Devnet net(options());
  struct Case {
    std::uint64_t from, limit, count;
  };
  // The limit is capped at 100 and the page ends at the head: from 2450 only 2450..2499 remain, so
  // 50. With UINT64_MAX, an unchecked from + limit would wrap round to 99 and look like a valid
  // range.
  const std::vector<Case> cases = {
      {0, 100, 100},  {0, 250, 100},  {10, 5, 5}, {2450, 100, 50},
      {2499, 100, 1}, {2500, 100, 0}, {10, 0, 0}, {UINT64_MAX, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " limit " << c.limit);
    const Answer a = net.render_page(kLedgerZor, c.from, c.limit);
    ASSERT_EQ(a.status, 200);
    const json blocks = parse(a.body)["blocks"];
    ASSERT_EQ(blocks.size(), c.count);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i]["header"]["height"], std::to_string(c.from + i));
    }
  }
}

TEST(Register, PageBlocksVerifyAndLinkAndEqualTheBlockApi) {
  Devnet net(options());
  for (const char* ledger : {kLedgerZor, kLedgerZoc}) {
    const json blocks = parse(net.render_page(ledger, 1200, 100).body)["blocks"];
    ASSERT_EQ(blocks.size(), 100u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_TRUE(hash_matches(blocks[i]));
      EXPECT_TRUE(signature_valid(net, blocks[i]));
      EXPECT_EQ(blocks[i]["header"]["ledger"], ledger);
      // The first block's predecessor, height 1199, is not on this page.
      if (i > 0) {
        EXPECT_EQ(blocks[i]["header"]["prev"], blocks[i - 1]["hash"]);
      }
    }
    const Block b = *net.block(ledger, 1250);
    // The page starts at 1200, so index 50 is height 1250.
    EXPECT_EQ(blocks[50]["hash"], b.hash);
    EXPECT_EQ(blocks[50]["signature"], b.signature);
    EXPECT_EQ(header_of(blocks[50]["header"]), b.header);
  }
}

TEST(Register, SingleBlockCarriesItsTransactionsInAnOrderOfItsOwn) {
  Devnet net(options());
  bool some_out_of_order = false;
  for (std::uint64_t h = 0; h < 40; ++h) {
    const json block = parse(net.render_block(kLedgerZoc, h).body);
    EXPECT_EQ(block["hash"], *net.block_hash(kLedgerZoc, h));
    std::vector<std::uint64_t> positions;
    for (const json& t : block["transactions"]) positions.push_back(t["position"]);
    // A single block may happen to be in order, so it is enough that one of the 40 is not.
    some_out_of_order |= !std::is_sorted(positions.begin(), positions.end());
    const auto txs = sorted_transactions(block);
    EXPECT_EQ(block["header"]["merkleRoot"], to_hex(merkle_root_of(txs)));
    EXPECT_EQ(block["header"]["txCount"], std::to_string(txs.size()));
    // After sorting, position equals index, which rules out gaps and duplicates.
    for (std::size_t i = 0; i < txs.size(); ++i) EXPECT_EQ(txs[i].position, i);
  }
  EXPECT_TRUE(some_out_of_order);
  EXPECT_EQ(net.render_block(kLedgerZoc, kLength).status, 404);
}

TEST(Register, ChunksHoldACompleteThousandRowsWithTheTitleRow) {
  Devnet net(options());
  const Answer a = net.render_chunk(kLedgerZoc, 1);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "text/csv");
  const auto lines = lines_of(a.body);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0], "height,v,prev,merkleRoot,txCount,ts,hash,signature");
  for (std::uint64_t h : {1000u, 1001u, 1500u, 1999u}) {
    const auto fields = split(lines[h - 999]);
    const Block b = *net.block(kLedgerZoc, h);
    EXPECT_EQ(fields, (std::vector<std::string>{b.header.height, b.header.v, b.header.prev,
                                                b.header.merkle_root, b.header.tx_count,
                                                b.header.ts, b.hash, b.signature}));
  }
  // Checked on the body itself, since lines_of gives the same result with or without the last
  // newline.
  EXPECT_TRUE(a.body.ends_with('\n'));
  EXPECT_EQ(net.render_chunk(kLedgerZoc, 2).status, 404);  // heights 2000..2999, head 2499
  EXPECT_EQ(net.render_chunk("cold:xyz", 0).status, 404);

  // Moves this ledger's head to 2999, which completes chunk 2; the other ledger must not grow with
  // it.
  net.grow(kLedgerZoc, 500);
  EXPECT_EQ(net.render_chunk(kLedgerZoc, 2).status, 200);
  EXPECT_EQ(net.render_chunk(kLedgerZor, 2).status, 404);
}

// One block fault at height kH of "cold:zor" (a block with five transactions), or one key
// fault.
constexpr std::uint64_t kH = 1501;

// The check runs while its fault is in place. It gets a const Devnet, so it can only read.
struct FaultCase {
  const char* name;
  Fault fault;
  std::function<void(const Devnet&)> check;
};

// The checks compare what is served with block_hash and operator_key_pem, which keep giving the
// values without the fault. They capture by value because page_at and stats are locals that are
// gone once the vector is returned.
std::vector<FaultCase> fault_cases() {
  const auto page_at = [](const Devnet& net, std::uint64_t from, std::uint64_t limit) {
    return parse(net.render_page(kLedgerZor, from, limit).body)["blocks"];
  };
  const auto stats = [](const Devnet& net) { return parse(net.render_stats(kLedgerZor).body); };
  return {
      {"rewrite", Fault::block(FaultKind::kRewriteBlock, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = page_at(net, kH, 1)[0];
         EXPECT_NE(b["hash"], *net.block_hash(kLedgerZor, kH));
         EXPECT_EQ(b["header"]["prev"], *net.block_hash(kLedgerZor, kH - 1));
         // The rewritten block is consistent in itself: hash, signature and Merkle root all hold.
         // Only comparison with the earlier hash gives it away, and page, single block and chunk
         // must agree on the new one.
         EXPECT_TRUE(hash_matches(b));
         EXPECT_TRUE(signature_valid(net, b));
         const json single = parse(net.render_block(kLedgerZor, kH).body);
         EXPECT_EQ(single["hash"], b["hash"]);
         EXPECT_EQ(single["header"]["merkleRoot"],
                   to_hex(merkle_root_of(sorted_transactions(single))));
         EXPECT_EQ(split(*chunk_row(net, kH))[6], b["hash"]);
       }},
      {"shorten", Fault::block(FaultKind::kShortenChain, kLedgerZor, kH),
       [=](const Devnet& net) {
         EXPECT_EQ(stats(net)["hoehe"], kH);
         EXPECT_EQ(stats(net)["kopf"], *net.block_hash(kLedgerZor, kH));
         // kH is now the head, so the page holds 1491..1501, eleven blocks.
         EXPECT_EQ(page_at(net, kH - 10, 100).size(), 11u);
         EXPECT_EQ(net.render_block(kLedgerZor, kH + 1).status, 404);
         // Chunk 1 needs heights up to 1999 and is no longer complete; chunk 0 still is.
         EXPECT_EQ(net.render_chunk(kLedgerZor, 1).status, 404);
         EXPECT_EQ(net.render_chunk(kLedgerZor, 0).status, 200);
       }},
      {"bad hash", Fault::block(FaultKind::kBadHash, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = page_at(net, kH, 1)[0];
         EXPECT_FALSE(hash_matches(b));
         EXPECT_EQ(b["header"]["prev"], *net.block_hash(kLedgerZor, kH - 1));
         EXPECT_EQ(split(*chunk_row(net, kH))[6], b["hash"]);
       }},
      {"bad prev", Fault::block(FaultKind::kBadPrev, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = page_at(net, kH, 1)[0];
         // Hash and signature cover the altered header, so only comparing prev with the
         // predecessor's hash shows this fault.
         EXPECT_TRUE(hash_matches(b));
         EXPECT_TRUE(signature_valid(net, b));
         EXPECT_NE(b["header"]["prev"], *net.block_hash(kLedgerZor, kH - 1));
         EXPECT_EQ(b["header"]["prev"].get<std::string>().size(), 64u);
       }},
      {"bad signature", Fault::block(FaultKind::kBadSignature, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = page_at(net, kH, 1)[0];
         EXPECT_TRUE(hash_matches(b));
         EXPECT_FALSE(signature_valid(net, b));
         // An Ed25519 signature has 64 bytes, so 128 hex digits: the form stays right and only
         // verification fails.
         EXPECT_EQ(b["signature"].get<std::string>().size(), 128u);
       }},
      {"height gap", Fault::block(FaultKind::kHeightGap, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json blocks = page_at(net, kH - 1, 3);
         // The page is not topped up: heights 1500..1502 are asked for, and 1500 and 1502 come
         // back.
         ASSERT_EQ(blocks.size(), 2u);
         EXPECT_EQ(blocks[0]["header"]["height"], std::to_string(kH - 1));
         EXPECT_EQ(blocks[1]["header"]["height"], std::to_string(kH + 1));
         // The title and 999 rows.
         EXPECT_EQ(lines_of(net.render_chunk(kLedgerZor, 1).body).size(), 1000u);
         EXPECT_EQ(net.render_block(kLedgerZor, kH).status, 404);
       }},
      {"foreign block", Fault::block(FaultKind::kForeignBlock, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = page_at(net, kH, 1)[0];
         EXPECT_EQ(b["header"]["ledger"], kLedgerZoc);
         EXPECT_EQ(b["header"]["height"], std::to_string(kH));
         EXPECT_EQ(b["hash"], *net.block_hash(kLedgerZoc, kH));
       }},
      {"merkle mismatch", Fault::block(FaultKind::kMerkleMismatch, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = parse(net.render_block(kLedgerZor, kH).body);
         const auto txs = sorted_transactions(b);
         EXPECT_EQ(b["header"]["txCount"], std::to_string(txs.size()));
         // Ids and count hold, so the fault shows only when the root is recomputed over the
         // transactions.
         for (const auto& tx : txs) EXPECT_EQ(tx.id, to_hex(sha256(transaction_encoding(tx))));
         EXPECT_NE(b["header"]["merkleRoot"], to_hex(merkle_root_of(txs)));
         EXPECT_EQ(b["hash"], *net.block_hash(kLedgerZor, kH));
       }},
      {"count mismatch", Fault::block(FaultKind::kCountMismatch, kLedgerZor, kH),
       [=](const Devnet& net) {
         const json b = parse(net.render_block(kLedgerZor, kH).body);
         EXPECT_EQ(b["header"]["txCount"], std::to_string(b["transactions"].size() - 1));
       }},
      {"id mismatch", Fault::block(FaultKind::kIdMismatch, kLedgerZor, kH),
       [=](const Devnet& net) {
         const auto txs = sorted_transactions(parse(net.render_block(kLedgerZor, kH).body));
         EXPECT_TRUE(std::any_of(txs.begin(), txs.end(), [](const Transaction& tx) {
           return tx.id != to_hex(sha256(transaction_encoding(tx)));
         }));
       }},
      {"chunk short row", Fault::block(FaultKind::kChunkShortRow, kLedgerZor, kH),
       [=](const Devnet& net) {
         // The shortened row still starts with its height, so chunk_row finds it; the next row
         // keeps all eight fields.
         EXPECT_EQ(split(*chunk_row(net, kH)).size(), 7u);
         EXPECT_EQ(split(*chunk_row(net, kH + 1)).size(), 8u);
       }},
      {"chunk malformed row", Fault::block(FaultKind::kChunkMalformedRow, kLedgerZor, kH),
       [=](const Devnet& net) {
         const auto lines = lines_of(net.render_chunk(kLedgerZor, 1).body);
         ASSERT_EQ(lines.size(), 1001u);
         EXPECT_EQ(split(lines[kH - 999]).size(), 1u);
       }},
      {"change key", Fault::key(FaultKind::kChangeOperatorKey, kLedgerZor),
       [=](const Devnet& net) {
         const std::string pem = stats(net)["operatorPublicKey"];
         EXPECT_NE(pem, *net.operator_key_pem(kLedgerZor));
         EXPECT_TRUE(openssl_reads_pem(pem));
         EXPECT_TRUE(signature_valid(net, page_at(net, kH, 1)[0]));  // blocks unchanged
       }},
      {"drop key", Fault::key(FaultKind::kDropOperatorKey, kLedgerZor),
       [=](const Devnet& net) {
         EXPECT_FALSE(stats(net).contains("operatorPublicKey"));
         EXPECT_EQ(stats(net)["hoehe"], kLength - 1);
       }},
      {"unreadable key", Fault::key(FaultKind::kUnreadableOperatorKey, kLedgerZor),
       [=](const Devnet& net) {
         const std::string pem = stats(net)["operatorPublicKey"];
         EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----"));
         EXPECT_FALSE(openssl_reads_pem(pem));
       }},
  };
}

// Everything the register serves about "cold:zor" near kH, to see that a fault changes it and
// that removing the fault restores it.
std::vector<std::string> snapshot(const Devnet& net) {
  // The order matters: the test reads entry 4, the other ledger's page, on its own.
  return {net.render_stats(kLedgerZor).body, net.render_page(kLedgerZor, kH - 1, 3).body,
          net.render_block(kLedgerZor, kH).body, net.render_chunk(kLedgerZor, 1).body,
          net.render_page(kLedgerZoc, kH, 1).body};
}

TEST(RegisterFaults, EachFaultVisiblyChangesWhatIsServedAndGoesAwayWhenRemoved) {
  Devnet net(options());
  ASSERT_FALSE(net.transactions(kLedgerZor, kH)->empty()) << "pick a kH with transactions";
  const auto before = snapshot(net);
  // All cases share one net, so each fault must be gone before the next is added. An ASSERT that
  // fails inside a check leaves only that lambda, so the removal below still runs.
  for (const FaultCase& c : fault_cases()) {
    SCOPED_TRACE(c.name);
    const FaultId id = net.add_fault(c.fault);
    c.check(net);
    EXPECT_NE(snapshot(net), before);
    EXPECT_EQ(snapshot(net)[4], before[4]) << "the other ledger stays as it was";
    EXPECT_TRUE(net.remove_fault(id));
    EXPECT_EQ(snapshot(net), before);
  }
  EXPECT_FALSE(net.remove_fault(12345));
}

TEST(RegisterFaults, FaultsGivenInTheOptionsApplyFromTheStartAndClearFaultsEndsThem) {
  Options o = options();
  o.faults = {Fault::key(FaultKind::kDropOperatorKey, kLedgerZor),
              Fault::block(FaultKind::kBadHash, kLedgerZoc, 3)};
  Devnet net(o);
  EXPECT_EQ(net.faults().size(), 2u);
  EXPECT_FALSE(parse(net.render_stats(kLedgerZor).body).contains("operatorPublicKey"));
  // served_block shows the fault, while block_hash does not.
  EXPECT_NE(net.served_block(kLedgerZoc, 3)->hash, *net.block_hash(kLedgerZoc, 3));
  net.clear_faults();
  EXPECT_TRUE(net.faults().empty());
  EXPECT_EQ(net.served_block(kLedgerZoc, 3)->hash, *net.block_hash(kLedgerZoc, 3));
}

TEST(RegisterFaults, ContentFaultsOnABlockWithoutTransactionsServeATransactionAnyway) {
  Devnet net(options());
  std::optional<std::uint64_t> empty;
  for (std::uint64_t h = 0; h < kLength && !empty; ++h) {
    const auto txs = net.transactions(kLedgerZor, h);
    ASSERT_TRUE(txs) << h;
    if (txs->empty()) empty = h;
  }
  ASSERT_TRUE(empty) << "no block without transactions in the ledger";
  for (FaultKind kind :
       {FaultKind::kMerkleMismatch, FaultKind::kCountMismatch, FaultKind::kIdMismatch}) {
    // Without this, the faults of earlier rounds would pile up on the same block, where the first
    // one added wins.
    net.clear_faults();
    net.add_fault(Fault::block(kind, kLedgerZor, *empty));
    const json b = parse(net.render_block(kLedgerZor, *empty).body);
    EXPECT_EQ(b["header"]["txCount"], "0");
    // The header still counts 0, so the one transaction served comes from the fault.
    EXPECT_EQ(b["transactions"].size(), 1u) << fault_kind_name(kind);
  }
}

TEST(RegisterFaults, TheFirstBlockFaultAddedWins) {
  Devnet net(options());
  net.add_fault(Fault::block(FaultKind::kHeightGap, kLedgerZor, kH));
  net.add_fault(Fault::block(FaultKind::kBadHash, kLedgerZor, kH));
  // The gap leaves no block to serve; had the later fault won, a block with a bad hash would come
  // back.
  EXPECT_FALSE(net.served_block(kLedgerZor, kH));
}

}  // namespace
}  // namespace devnet
