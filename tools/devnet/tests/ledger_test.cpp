/*
 * Builds deterministic ledgers from a seed, a length and an id, and checks that their blocks hold
 * together: header, transactions, hash, link to the previous block and operator signature. Each
 * test makes its own ledger through make() and recomputes the expected values with the encoding
 * functions or verifies them with OpenSSL. Later tests cover growth, batches of signatures,
 * rewritten blocks and the key's PEM form. Heights run from 0 to length - 1.
 */
#include "devnet/ledger.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <set>

#include "devnet/encoding.h"
#include "test_support.h"

namespace devnet {
namespace {

std::unique_ptr<Ledger> make(std::uint64_t seed, std::uint64_t length,
                             const char* id = kLedgerZor) {
  // A failed create is recorded as a non-fatal failure, since ASSERT macros cannot be used in a
  // function that returns a value. The tests dereference the result at once, so they must pass
  // parameters that create() accepts.
  auto ledger = Ledger::create(LedgerParams{.id = id, .seed = seed, .length = length});
  EXPECT_TRUE(ledger) << (ledger ? "" : ledger.error());
  return ledger ? std::move(*ledger) : nullptr;
}

TEST(Ledger, StartsAtHeightZeroWithZeroPrev) {
  auto l = make(1, 10);
  EXPECT_EQ(l->length(), 10u);
  const auto h0 = l->header(0);
  ASSERT_TRUE(h0);
  EXPECT_EQ(h0->height, "0");
  EXPECT_EQ(h0->prev, std::string(64, '0'));
  EXPECT_EQ(h0->ledger, "cold:zor");
  EXPECT_EQ(h0->v, "1");
  EXPECT_FALSE(l->header(10));
  EXPECT_FALSE(l->hash(10));
  EXPECT_FALSE(l->block(10));
}

TEST(Ledger, EveryBlockHashesItsHeaderLinksAndIsSignedOverTheRawDigest) {
  auto l = make(3, 1200);  // long enough for the parallel start-up path
  for (std::uint64_t h : {0ull, 1ull, 2ull, 511ull, 512ull, 999ull, 1000ull, 1199ull}) {
    SCOPED_TRACE(h);
    const auto b = l->block(h);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->hash, to_hex(header_digest(b->header)));
    EXPECT_EQ(b->header.height, std::to_string(h));
    // Height 0 has no predecessor, and h - 1 would wrap around in unsigned arithmetic.
    if (h > 0) {
      EXPECT_EQ(b->header.prev, to_hex(*l->hash(h - 1)));
    }
    // The signature covers the 32 raw digest bytes, so the hex hash is decoded first. The second
    // check shows that the 64 hex characters are not what was signed.
    const std::string digest = devnet_test::unhex(b->hash);
    EXPECT_TRUE(devnet_test::openssl_verify(l->operator_key(), digest, b->signature));
    EXPECT_FALSE(devnet_test::openssl_verify(l->operator_key(), b->hash, b->signature));
  }
}

TEST(Ledger, ContentMatchesTheHeader) {
  auto l = make(5, 300);
  std::set<std::string> versions;
  std::size_t empty_blocks = 0;
  for (std::uint64_t h = 0; h < 300; ++h) {
    const auto header = *l->header(h);
    const auto txs = *l->transactions(h);
    EXPECT_EQ(header.tx_count, std::to_string(txs.size()));
    EXPECT_EQ(header.merkle_root, to_hex(merkle_root_of(txs)));
    for (std::size_t i = 0; i < txs.size(); ++i) {
      EXPECT_EQ(txs[i].position, i);
      EXPECT_EQ(txs[i].id, to_hex(sha256(transaction_encoding(txs[i]))));
      EXPECT_EQ(txs[i].ledger, "cold:zor");
      versions.insert(txs[i].v);
    }
    if (txs.empty()) ++empty_blocks;
  }
  // These two checks guard the loop above: without both transaction versions and at least one
  // empty block, it would pass without having covered those cases.
  EXPECT_EQ(versions, (std::set<std::string>{"1", "2"}));
  EXPECT_GT(empty_blocks, 0u);
}

TEST(Ledger, SameSeedSameChainOtherSeedOrLedgerAnother) {
  auto a = make(7, 50);
  auto b = make(7, 50);
  auto c = make(8, 50);
  auto d = make(7, 50, kLedgerZoc);
  // Comparing the last hash is enough for the whole chain, because each header includes the hash
  // before it.
  EXPECT_EQ(a->hash(49), b->hash(49));
  EXPECT_EQ(a->operator_key_pem(), b->operator_key_pem());
  EXPECT_EQ(a->block(20)->signature, b->block(20)->signature);
  EXPECT_NE(a->hash(49), c->hash(49));
  EXPECT_NE(a->operator_key_pem(), c->operator_key_pem());
  EXPECT_NE(a->hash(0), d->hash(0));
  EXPECT_NE(a->operator_key_pem(), d->operator_key_pem());
  EXPECT_NE(a->operator_key_pem(), a->changed_operator_key_pem());
}

TEST(Ledger, GrowAppendsLinkedBlocksAndKeepsTheOldOnes) {
  auto l = make(2, 20);
  const auto old_head = *l->hash(19);
  l->grow(5);
  EXPECT_EQ(l->length(), 25u);
  EXPECT_EQ(*l->hash(19), old_head);
  EXPECT_EQ(l->header(20)->prev, to_hex(old_head));
  // A ledger grown to a length equals one made at that length.
  auto fresh = make(2, 25);
  EXPECT_EQ(l->hash(24), fresh->hash(24));
}

TEST(Ledger, SignatureCacheAgreesWithSingleSigning) {
  auto l = make(4, 2100);
  auto many = l->signatures(900, 300);  // crosses a cache segment, signed in parallel
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 300u);
  // Offsets 123 and 124 are the neighbouring heights 1023 and 1024. Ed25519 signatures are
  // deterministic, so batch and single signing must agree byte for byte.
  for (std::uint64_t i : {0u, 123u, 124u, 299u}) {
    EXPECT_EQ(to_hex((*many)[i]), to_hex(*l->sign_digest(*l->hash(900 + i))));
  }
  // 2050 + 100 passes the length of 2100, which leaves heights 2050 to 2099. Starting exactly at
  // the length gives an empty list, not an error.
  EXPECT_EQ(l->signatures(2050, 100)->size(), 50u);  // cut at the head
  EXPECT_TRUE(l->signatures(2100, 10)->empty());
}

TEST(Ledger, RewrittenBlockKeepsPrevButDiffers) {
  auto l = make(6, 40);
  const auto original = *l->header(17);
  const auto rewritten = *l->rewritten_header(17);
  EXPECT_EQ(rewritten.prev, original.prev);
  EXPECT_EQ(rewritten.height, original.height);
  EXPECT_NE(rewritten.ts, original.ts);
  const auto txs = *l->rewritten_transactions(17);
  EXPECT_EQ(rewritten.merkle_root, to_hex(merkle_root_of(txs)));
  EXPECT_EQ(rewritten.tx_count, std::to_string(txs.size()));
  const auto sealed = *l->seal(rewritten);
  // The rewritten block is validly signed by the same operator key, so only its hash, which
  // differs from the chain's, gives the change away.
  EXPECT_NE(sealed.hash, to_hex(*l->hash(17)));
  EXPECT_TRUE(devnet_test::openssl_verify(l->operator_key(), devnet_test::unhex(sealed.hash),
                                          sealed.signature));
}

TEST(Ledger, OperatorKeyPemIsOneLineThatOpenSslReadsAsTheKey) {
  auto l = make(9, 1);
  for (const std::string& pem : {l->operator_key_pem(), l->changed_operator_key_pem()}) {
    ASSERT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
    const std::size_t body = pem.find('\n') + 1;
    // 44 DER bytes become 60 base64 characters, which fit on one line.
    EXPECT_EQ(pem.find('\n', body) - body, 60u);
    EXPECT_TRUE(pem.ends_with("\n-----END PUBLIC KEY-----\n"));

    // A memory BIO reads the given buffer without copying it, so pem must outlive bio.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_id(key.get()), EVP_PKEY_ED25519);
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(l->operator_key_pem().data(), int(l->operator_key_pem().size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::array<unsigned char, 32> raw{};
  // OpenSSL reads len as the buffer's capacity and writes back the number of bytes stored.
  std::size_t len = raw.size();
  EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &len);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), l->operator_key().begin()));
}

TEST(Ledger, RefusesZeroLength) {
  EXPECT_FALSE(Ledger::create(LedgerParams{.id = kLedgerZor, .seed = 1, .length = 0}));
}

}  // namespace
}  // namespace devnet
