/*
 * Holds the byte encodings and hashes of headers, transactions, Merkle trees and public keys
 * against expected literals. The usual path is that a struct is filled, encoded as length-prefixed
 * fields, hashed with SHA-256 and compared as hex. The Merkle tests go on from there:
 * five_leaves() turns transaction encodings into leaves, which are folded into roots. No state
 * passes between the tests, so their order is free.
 */
#include "devnet/encoding.h"

#include <gtest/gtest.h>

#include <vector>

namespace devnet {
namespace {

using namespace std::string_literals;

TEST(HeaderPreimage, IsTheLengthPrefixedFieldsWrittenOutByHand) {
  const Header h{.v = "1",
                 .ledger = "cold:zor",
                 .height = "12",
                 .prev = "ab",
                 .merkle_root = "cd",
                 .tx_count = "3",
                 .ts = "99"};
  // Each field is a four-byte big-endian length followed by its bytes. The s suffix keeps the zero
  // bytes, which would end a plain C string. Length and text are separate literals because a hex
  // escape takes in every hex digit after it: "\x02ab" would be one escape, not the byte 2 and
  // "ab".
  const std::string expected =
      "\x00\x00\x00\x01"s
      "1"
      "\x00\x00\x00\x08"s
      "cold:zor"
      "\x00\x00\x00\x02"s
      "12"
      "\x00\x00\x00\x02"s
      "ab"
      "\x00\x00\x00\x02"s
      "cd"
      "\x00\x00\x00\x01"s
      "3"
      "\x00\x00\x00\x02"s
      "99";
  EXPECT_EQ(header_preimage(h), expected);
  EXPECT_EQ(to_hex(header_digest(h)),
            "ed5c7c11f934070da86a2c7920ab8301899e2fc158c4d7427570e8c3a51c626a");
}

TEST(HeaderPreimage, CountsUtf8BytesAndEmptyFields) {
  const Header h{.v = "2",
                 .ledger = "cold:zoc",
                 .height = "4711",
                 .prev = "\xc3\xa9",  // é
                 .merkle_root = "",
                 .tx_count = "0",
                 .ts = "ts"};
  // Lengths count bytes, not letters: the single é in prev takes two bytes, so its prefix is 2. An
  // empty merkle_root still contributes its four zero bytes.
  const std::string expected =
      "\x00\x00\x00\x01"s
      "2"
      "\x00\x00\x00\x08"s
      "cold:zoc"
      "\x00\x00\x00\x04"s
      "4711"
      "\x00\x00\x00\x02\xc3\xa9"s
      "\x00\x00\x00\x00"s
      "\x00\x00\x00\x01"s
      "0"
      "\x00\x00\x00\x02"s
      "ts";
  EXPECT_EQ(header_preimage(h), expected);
  EXPECT_EQ(to_hex(header_digest(h)),
            "a3f78c381fe7c7dfe031e6e9e5ac1e02abf7850ad9683f8ecb716b719b3a3091");
}

TEST(HeaderDigest, OfAGenesisHeaderWithFullLengthFields) {
  const Header h{.v = "1",
                 .ledger = "cold:zor",
                 .height = "0",
                 .prev = std::string(64, '0'),
                 .merkle_root = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                 .tx_count = "0",
                 .ts = "1735689600000"};
  EXPECT_EQ(to_hex(header_digest(h)),
            "8a142047a0d4efc456cf801cc933eeef235e3596a18c7ee3edcdaab7d3f974a4");
}

TEST(HeaderDigest, LengthPrefixesKeepFieldBorders) {
  // Joined without lengths, both headers would start with "123". With them, a begins 2 "12" 1 "3"
  // and b begins 1 "1" 2 "23".
  Header a{.v = "12", .ledger = "3"};
  Header b{.v = "1", .ledger = "23"};
  EXPECT_NE(header_digest(a), header_digest(b));
}

TEST(TransactionEncoding, VersionOneHasNineFieldsAndIgnoresSigner) {
  Transaction tx{.position = 4,
                 .v = "1",
                 .type = "transfer",
                 .ledger = "cold:zor",
                 .from = "alice",
                 .to = "bob",
                 .amount = "12.50",
                 .nonce = "7",
                 .ts = "1735689600000",
                 .memo = "Miete",
                 .signer = "not encoded",
                 .id = "not encoded"};
  // The position, the signer and the id are set above but do not appear here. The prefix 0x0d is
  // the 13 digits of ts.
  const std::string expected =
      "\x00\x00\x00\x01"s
      "1"
      "\x00\x00\x00\x08"s
      "transfer"
      "\x00\x00\x00\x08"s
      "cold:zor"
      "\x00\x00\x00\x05"s
      "alice"
      "\x00\x00\x00\x03"s
      "bob"
      "\x00\x00\x00\x05"s
      "12.50"
      "\x00\x00\x00\x01"s
      "7"
      "\x00\x00\x00\x0d"s
      "1735689600000"
      "\x00\x00\x00\x05"s
      "Miete";
  EXPECT_EQ(transaction_encoding(tx), expected);
  EXPECT_EQ(to_hex(sha256(expected)),
            "2abffb71e1e901022ff724c6584f830886d0cd9d64cbbf86ebd080af0643ea23");
}

TEST(TransactionEncoding, VersionTwoAppendsTheSigner) {
  Transaction tx{.v = "2",
                 .type = "stake",
                 .ledger = "cold:zoc",
                 .from = "carol",
                 .to = "dave",
                 .amount = "0.01",
                 .nonce = "8",
                 .ts = "1735689610000",
                 .memo = "Danke f\xc3\xbcr das Essen",
                 .signer = std::string(32 * 2, 'a')};
  for (std::size_t i = 1; i < tx.signer.size(); i += 2) tx.signer[i] = 'b';
  const std::string enc = transaction_encoding(tx);
  // Ten prefixes of 4 bytes make 40, and the fields add 1+5+8+5+4+4+1+13+20+64 = 125. The memo
  // counts 20 because its ü takes two bytes.
  EXPECT_EQ(enc.size(), 165u);
  // The last 68 bytes are the signer's prefix, 0x40 = 64, and its 64 characters.
  EXPECT_EQ(enc.substr(enc.size() - 68), "\x00\x00\x00\x40"s + tx.signer);
  EXPECT_EQ(to_hex(sha256(enc)),
            "f722c0a388afd753daf29dc81276174bc8b4b00514a46fed27373600417b8215");
}

// Leaves a..e: encodings of five small transactions (from "a0" .. "a4", nonce "0" .. "4").
std::vector<Digest> five_leaves() {
  std::vector<Digest> out;
  for (int i = 0; i < 5; ++i) {
    Transaction tx{.v = "1",
                   .type = "transfer",
                   .ledger = "cold:zor",
                   .from = "a" + std::to_string(i),
                   .to = "b",
                   .amount = "1",
                   .nonce = std::to_string(i),
                   .ts = "0",
                   .memo = ""};
    out.push_back(merkle_leaf(transaction_encoding(tx)));
  }
  return out;
}

TEST(MerkleRoot, MatchesRootsComputedByHand) {
  const auto leaves = five_leaves();
  struct Case {
    std::size_t n;
    const char* root;
  };
  const std::vector<Case> cases = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {1, "6e88385c896239b535cd1caa45f16813e4e9732d50e46be4ba05c811d33d30be"},
      {2, "bc9ae5bc26e18069b5c96233dee9bce8ac7ad309fe7ead08a54412e8926477f1"},
      {3, "223097ec7c893cae5f3831f5c91efa5ef17fbd11671efe1362f320e026505494"},
      {5, "632dc9e265c89f9cbe1cd693b3b35db5e9bff40cb4044d246af8dd2474615eba"},
  };
  for (const auto& c : cases) {
    // first(n) needs n to be at most the five leaves there are; zero gives an empty span, whose
    // root is the SHA-256 of no input.
    EXPECT_EQ(to_hex(merkle_root(std::span(leaves).first(c.n))), c.root) << c.n << " leaves";
  }
}

TEST(MerkleRoot, LastLeafGoesUpUnpairedAndIsNeverDuplicated) {
  const auto l = five_leaves();
  EXPECT_EQ(merkle_root(std::span(l).first(3)), merkle_node(merkle_node(l[0], l[1]), l[2]));
  // Five leaves shrink to 01, 23, 4, then to 0123, 4, then to the root, so the last leaf rises two
  // levels unchanged before it is paired.
  EXPECT_EQ(merkle_root(l),
            merkle_node(merkle_node(merkle_node(l[0], l[1]), merkle_node(l[2], l[3])), l[4]));
  EXPECT_NE(merkle_root(std::span(l).first(3)),
            merkle_node(merkle_node(l[0], l[1]), merkle_node(l[2], l[2])));
  // The leaf hash prefixes 0x00: a leaf is not the plain digest of its encoding.
  EXPECT_NE(merkle_leaf("x"), sha256("x"));
  EXPECT_EQ(merkle_leaf("x"), sha256("\x00x"s));
}

TEST(PublicKeyPem, MatchesTheRfc8410Example) {
  const auto key =
      *from_hex_array<32>("19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  // A fixed 12-byte DER header plus the 32 key bytes.
  EXPECT_EQ(ed25519_spki_der(key).size(), 44u);
  EXPECT_EQ(ed25519_public_key_pem(key),
            "-----BEGIN PUBLIC KEY-----\n"
            "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
            "-----END PUBLIC KEY-----\n");
}

}  // namespace
}  // namespace devnet
