/*
 * Turns headers, transactions and Ed25519 public keys into the exact bytes that are hashed or
 * published. Records become length-prefixed fields in a fixed order, which sha256 makes into a
 * header digest or merkle_leaf and merkle_node fold into a root. Changing a field's order or
 * presence changes the digests built on it.
 */
#include "devnet/encoding.h"

#include <bit>
#include <vector>

namespace devnet {

// The length goes first as four big-endian bytes, so 300 gives 00 00 01 2c. Without it the fields
// "ab", "c" and "a", "bc" would encode alike.
void append_length_prefixed(std::string& out, std::string_view field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  out += static_cast<char>(n >> 24 & 0xff);
  out += static_cast<char>(n >> 16 & 0xff);
  out += static_cast<char>(n >> 8 & 0xff);
  out += static_cast<char>(n & 0xff);
  out += field;
}

std::string header_preimage(const Header& header) {
  std::string out;
  out.reserve(256);
  for (const std::string* f : {&header.v, &header.ledger, &header.height, &header.prev,
                               &header.merkle_root, &header.tx_count, &header.ts}) {
    append_length_prefixed(out, *f);
  }
  return out;
}

Digest header_digest(const Header& header) { return sha256(header_preimage(header)); }

std::string transaction_encoding(const Transaction& tx) {
  std::string out;
  out.reserve(256);
  for (const std::string* f :
       {&tx.v, &tx.type, &tx.ledger, &tx.from, &tx.to, &tx.amount, &tx.nonce, &tx.ts, &tx.memo}) {
    append_length_prefixed(out, *f);
  }
  // Only version 2 carries the signer, placed after the nine shared fields, so other versions keep
  // a nine-field encoding.
  if (tx.v == "2") append_length_prefixed(out, tx.signer);
  return out;
}

Digest merkle_leaf(std::string_view encoding) {
  thread_local Sha256 hasher;
  // The leading 0x00, against 0x01 in merkle_node, keeps a leaf's hash input from passing for that
  // of an inner node.
  return hasher.update_byte(0x00).update(encoding).finish();
}

Digest merkle_node(const Digest& left, const Digest& right) {
  thread_local Sha256 hasher;
  return hasher.update_byte(0x01).update(left).update(right).finish();
}

// Written as RFC 6962 states it (split at the largest power of two below n) rather than level by
// level, so that it is a second construction next to the node's.
Digest merkle_root(std::span<const Digest> leaf_hashes) {
  const std::size_t n = leaf_hashes.size();
  if (n == 0) return sha256("");
  if (n == 1) return leaf_hashes[0];
  // Taking n - 1 keeps k below n, so neither part is empty: n = 5 splits into 4 + 1, and n = 4
  // into 2 + 2 rather than 4 + 0.
  const std::size_t k = std::bit_floor(n - 1);
  return merkle_node(merkle_root(leaf_hashes.first(k)), merkle_root(leaf_hashes.subspan(k)));
}

Digest merkle_root_of(std::span<const Transaction> transactions) {
  std::vector<Digest> leaves;
  leaves.reserve(transactions.size());
  for (const Transaction& tx : transactions)
    leaves.push_back(merkle_leaf(transaction_encoding(tx)));
  return merkle_root(leaves);
}

std::string ed25519_spki_der(const PublicKey& key) {
  // SEQUENCE { SEQUENCE { OID 1.3.101.112 } BIT STRING (0 unused bits) key }
  static constexpr unsigned char kPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                              0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  std::string der(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
  der += as_bytes(key);
  return der;
}

std::string ed25519_public_key_pem(const PublicKey& key) {
  return "-----BEGIN PUBLIC KEY-----\n" + base64_encode(ed25519_spki_der(key)) +
         "\n-----END PUBLIC KEY-----\n";
}

}  // namespace devnet
