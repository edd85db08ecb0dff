// One generated ledger of the simulated register: a chain of blocks derived from a seed.
//
// Heights start at 0: a ledger of length n holds heights 0 to n - 1, its head is n - 1, and
// header chunk k holds heights 1000k to 1000k + 999. The block at height 0 has a `prev` of 64
// zeros. Only the header hash and the Merkle root of each block are stored (64 bytes a block);
// headers and transactions are derived again on demand, and the operator's signatures are made
// on first use and then cached, so that a ledger of 100,000 blocks is ready in a fraction of a
// second although signing it all would take seconds.
//
// Thread safety: every member may be called from any thread at any time; `grow` takes the
// ledger's write lock, all reads a shared lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "devnet/crypto.h"
#include "devnet/records.h"

namespace devnet {

struct LedgerParams {
  std::string id{};          // "cold:zor" or "cold:zoc" (any text serves)
  std::uint64_t seed = 1;    // the same seed and id give the same chain and operator key
  std::uint64_t length = 1;  // blocks at creation, at least 1
  std::uint64_t genesis_ts_ms = 1735689600000;  // `ts` of height 0, Unix milliseconds
  std::uint64_t block_interval_ms = 10000;      // `ts` step from one height to the next
};

// The parts of a stored block that a renderer needs, without any text built yet.
struct BlockRow {
  std::uint64_t height = 0;
  Digest prev{};
  Digest hash{};
  Digest merkle_root{};
  std::uint64_t tx_count = 0;
};

class Ledger {
 public:
  // Generates the chain; the Merkle roots are computed on several threads.
  static std::expected<std::unique_ptr<Ledger>, std::string> create(LedgerParams params);

  const std::string& id() const { return params_.id; }
  // Number of blocks; the head is at length() - 1.
  std::uint64_t length() const;
  // Appends n blocks to the chain.
  void grow(std::uint64_t n);

  // Stored data of heights [from, from + count), cut at the head.
  std::vector<BlockRow> rows(std::uint64_t from, std::uint64_t count) const;
  std::optional<Digest> hash(std::uint64_t height) const;
  std::optional<Header> header(std::uint64_t height) const;
  // The block with its operator signature (made now and cached, or taken from the cache).
  std::expected<Block, std::string> block(std::uint64_t height) const;
  // The block's transactions in position order, each with `position` and `id`.
  std::optional<std::vector<Transaction>> transactions(std::uint64_t height) const;

  // What the register serves when it rewrites the block at `height`: the same `prev`, other
  // transactions and a later `ts`, hashed and signed by the operator like any block. None for a
  // height past the head.
  std::optional<Header> rewritten_header(std::uint64_t height) const;
  std::optional<std::vector<Transaction>> rewritten_transactions(std::uint64_t height) const;

  // The header texts of a row.
  Header header_of(const BlockRow& row) const;
  std::string ts_of(std::uint64_t height) const;

  // The operator's signatures over the digests of heights [from, from + count), cut at the
  // head; missing ones are made now (on several threads when there are many) and cached.
  std::expected<std::vector<Signature>, std::string> signatures(std::uint64_t from,
                                                                std::uint64_t count) const;
  // Hashes `header` and signs the digest with the operator key: any block, not only the chain's.
  std::expected<Block, std::string> seal(const Header& header) const;
  std::expected<Signature, std::string> sign_digest(const Digest& digest) const;

  const PublicKey& operator_key() const { return key_.public_key(); }
  const std::string& operator_key_pem() const { return pem_; }
  // A second valid key of the same ledger, for a register that changed its key.
  const std::string& changed_operator_key_pem() const { return changed_pem_; }

 private:
  Ledger(LedgerParams params, std::uint64_t key, Ed25519KeyPair operator_key,
         std::string changed_pem);
  void extend(std::uint64_t new_length);  // called with the write lock held, or before sharing
  Header make_header(std::uint64_t height, const Digest& prev, const Digest& root,
                     std::uint64_t tx_count, std::uint64_t variant) const;

  static constexpr std::uint64_t kSegment = 1024;
  struct SignatureSegment {
    std::vector<bool> ready = std::vector<bool>(kSegment, false);
    std::vector<Signature> sig = std::vector<Signature>(kSegment);
  };

  LedgerParams params_;
  std::uint64_t key_mix_{};  // mixes the seed and id into the transaction generator
  Ed25519KeyPair key_;
  std::string pem_{};
  std::string changed_pem_{};

  mutable std::shared_mutex chain_mutex_;
  std::vector<Digest> hashes_{};
  std::vector<Digest> roots_{};

  mutable std::mutex signature_mutex_;
  mutable std::vector<std::unique_ptr<SignatureSegment>> signature_segments_;
};

}  // namespace devnet
