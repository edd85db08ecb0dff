// The byte encodings the register commits to: the length-prefixed field list, the block header
// preimage, the transaction encoding, the RFC 6962 Merkle tree and the operator key's PEM form.
// Pure functions; any thread may call them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "devnet/crypto.h"
#include "devnet/records.h"

namespace devnet {

// Appends the byte length of `field` as a 4-byte big-endian number, then its bytes.
void append_length_prefixed(std::string& out, std::string_view field);

// The seven header fields, length-prefixed, in the order v, ledger, height, prev, merkleRoot,
// txCount, ts.
std::string header_preimage(const Header& header);
Digest header_digest(const Header& header);

// The nine fields v, type, ledger, from, to, amount, nonce, ts, memo, length-prefixed, and for
// version "2" also signer. `position` and `id` are not encoded.
std::string transaction_encoding(const Transaction& tx);

// RFC 6962 section 2.1: leaf = SHA-256(0x00 || encoding), node = SHA-256(0x01 || left || right),
// the root of no leaves is SHA-256 of the empty string.
Digest merkle_leaf(std::string_view encoding);
Digest merkle_node(const Digest& left, const Digest& right);
Digest merkle_root(std::span<const Digest> leaf_hashes);
// The root over the transactions' encodings, taken in the order given.
Digest merkle_root_of(std::span<const Transaction> transactions);

// DER SubjectPublicKeyInfo of an Ed25519 key (RFC 8410): 44 bytes.
std::string ed25519_spki_der(const PublicKey& key);
// "-----BEGIN PUBLIC KEY-----\n", the Base64 of the DER in one line of 60 characters, "\n",
// "-----END PUBLIC KEY-----\n".
std::string ed25519_public_key_pem(const PublicKey& key);

}  // namespace devnet
