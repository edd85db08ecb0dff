/*
 * Builds a reproducible chain of blocks from a seed and an id, and answers queries about it. Of
 * each block only the Merkle root and the hash are stored; headers, timestamps and transactions
 * are computed again on request, and signatures are made on first demand and cached in segments.
 * create() derives the keys and calls extend(), which grow() calls again later to append.
 * chain_mutex_ guards the roots and hashes, signature_mutex_ the signature cache, and no method
 * here holds both at once.
 */
#include "devnet/ledger.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "devnet/encoding.h"
#include "parallel.h"
#include "transaction_generator.h"

namespace devnet {
namespace {

constexpr std::uint64_t kRewriteVariant = 1;

// The purpose sets the uses apart: one seed and id give unrelated digests for the transactions,
// the operator key and the changed key. Altering the hashed text changes the chains and keys
// derived from it.
Digest derive(std::string_view purpose, std::uint64_t seed, const std::string& ledger_id) {
  return sha256("orvanta-devnet|" + std::string(purpose) + "|" + std::to_string(seed) + "|" +
                ledger_id);
}

Digest root_of(std::uint64_t key, const std::string& id, std::uint64_t height,
               std::uint64_t variant, const std::string& ts) {
  const auto txs = generate_transactions(key, id, height, variant, ts, false);
  return merkle_root_of(txs);
}

}  // namespace

std::expected<std::unique_ptr<Ledger>, std::string> Ledger::create(LedgerParams params) {
  if (params.length == 0) return std::unexpected("a ledger needs at least one block");
  const Digest mix = derive("transactions", params.seed, params.id);
  std::uint64_t key_mix = 0;
  // Packs the first eight digest bytes into the key with the first one highest, so bytes 01 02 ...
  // give 0x0102...
  for (int i = 0; i < 8; ++i) key_mix = key_mix << 8 | mix[i];

  auto key = Ed25519KeyPair::from_seed(derive("operator", params.seed, params.id));
  if (!key) return std::unexpected(key.error());
  auto changed = Ed25519KeyPair::from_seed(derive("operator changed", params.seed, params.id));
  if (!changed) return std::unexpected(changed.error());

  const std::uint64_t length = params.length;
  std::unique_ptr<Ledger> ledger(new Ledger(std::move(params), key_mix, std::move(*key),
                                            ed25519_public_key_pem(changed->public_key())));
  // Runs without the lock, as no other thread can know the ledger yet.
  ledger->extend(length);
  return ledger;
}

// pem_ is computed from key_, and members are initialised in the order the class declares them, so
// key_ has to be declared before pem_.
Ledger::Ledger(LedgerParams params, std::uint64_t key, Ed25519KeyPair operator_key,
               std::string changed_pem)
    : params_(std::move(params)),
      key_mix_(key),
      key_(std::move(operator_key)),
      pem_(ed25519_public_key_pem(key_.public_key())),
      changed_pem_(std::move(changed_pem)) {}

std::string Ledger::ts_of(std::uint64_t height) const {
  return std::to_string(params_.genesis_ts_ms + height * params_.block_interval_ms);
}

Header Ledger::make_header(std::uint64_t height, const Digest& prev, const Digest& root,
                           std::uint64_t tx_count, std::uint64_t variant) const {
  std::uint64_t ts = params_.genesis_ts_ms + height * params_.block_interval_ms;
  // A variant is stamped one millisecond later than the original. rewritten_transactions() adds
  // the same 1 to its timestamps, and the two must stay in step.
  if (variant != 0) ts += 1;
  return Header{.v = "1",
                .ledger = params_.id,
                .height = std::to_string(height),
                .prev = to_hex(prev),
                .merkle_root = to_hex(root),
                .tx_count = std::to_string(tx_count),
                .ts = std::to_string(ts)};
}

Header Ledger::header_of(const BlockRow& row) const {
  return make_header(row.height, row.prev, row.merkle_root, row.tx_count, 0);
}

// Appends only: entries below old_length stay as they are, and a length not above the present one
// does nothing. Once the ledger is shared, the caller must hold chain_mutex_ exclusively, as
// grow() does.
void Ledger::extend(std::uint64_t new_length) {
  const std::uint64_t old_length = hashes_.size();
  if (new_length <= old_length) return;
  // Sized before the parallel part, so that the workers write to separate elements of vectors that
  // no longer move.
  roots_.resize(new_length);
  hashes_.resize(new_length);

  // The roots do not depend on one another: they take most of the work and run in parallel.
  // The hashes form a chain and follow one by one.
  parallel_for(old_length, new_length, 4096, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t h = begin; h < end; ++h) {
      roots_[h] = root_of(key_mix_, params_.id, h, 0, ts_of(h));
    }
  });
  // The preimage is written straight into one buffer (the same bytes as
  // header_preimage(header_of(row))): building seven strings per block would double the time
  // this sequential part takes.
  Digest prev{};
  // Block 0 keeps the zero digest as prev; a later call picks the chain up at the last stored
  // hash.
  if (old_length > 0) prev = hashes_[old_length - 1];
  std::string preimage;
  preimage.reserve(256);
  const auto append_decimal = [&preimage](std::uint64_t n) {
    char buf[20];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    append_length_prefixed(preimage, std::string_view(buf, static_cast<std::size_t>(end - buf)));
  };
  const auto append_hex_field = [&preimage](const Digest& d) {
    append_length_prefixed(preimage, "");
    // The empty field has written four zero length bytes. Setting the last to 64 announces the hex
    // digits of a 32-byte digest, which are then appended without a temporary string.
    preimage.back() = 64;
    append_hex(preimage, as_bytes(d));
  };
  for (std::uint64_t h = old_length; h < new_length; ++h) {
    preimage.clear();
    append_length_prefixed(preimage, "1");
    append_length_prefixed(preimage, params_.id);
    append_decimal(h);
    append_hex_field(prev);
    append_hex_field(roots_[h]);
    // Has to equal the number of transactions root_of() hashed for this height, since the count
    // and the root go into one header.
    append_decimal(transaction_count(key_mix_, h, 0));
    append_decimal(params_.genesis_ts_ms + h * params_.block_interval_ms);
    hashes_[h] = sha256(preimage);
    prev = hashes_[h];
  }
}

std::uint64_t Ledger::length() const {
  std::shared_lock lock(chain_mutex_);
  return hashes_.size();
}

void Ledger::grow(std::uint64_t n) {
  std::unique_lock lock(chain_mutex_);
  extend(hashes_.size() + n);
}

std::vector<BlockRow> Ledger::rows(std::uint64_t from, std::uint64_t count) const {
  std::vector<BlockRow> out;
  std::shared_lock lock(chain_mutex_);
  const std::uint64_t n = hashes_.size();
  if (from >= n) return out;
  // Clamping count first avoids an overflow of from + count: with 10 blocks, from 8 and count 100
  // give 8 + min(100, 2) = 10.
  const std::uint64_t end = from + std::min(count, n - from);
  out.reserve(end - from);
  for (std::uint64_t h = from; h < end; ++h) {
    out.push_back(BlockRow{.height = h,
                           .prev = h == 0 ? Digest{} : hashes_[h - 1],
                           .hash = hashes_[h],
                           .merkle_root = roots_[h],
                           .tx_count = transaction_count(key_mix_, h, 0)});
  }
  return out;
}

std::optional<Digest> Ledger::hash(std::uint64_t height) const {
  std::shared_lock lock(chain_mutex_);
  if (height >= hashes_.size()) return std::nullopt;
  return hashes_[height];
}

std::optional<Header> Ledger::header(std::uint64_t height) const {
  auto r = rows(height, 1);
  if (r.empty()) return std::nullopt;
  return header_of(r.front());
}

std::expected<Block, std::string> Ledger::block(std::uint64_t height) const {
  auto r = rows(height, 1);
  if (r.empty()) return std::unexpected("no block at height " + std::to_string(height));
  // signatures() takes the lock anew, but the chain can only have grown in between, so both calls
  // see the same hash at this height.
  auto sig = signatures(height, 1);
  if (!sig) return std::unexpected(sig.error());
  if (sig->empty()) return std::unexpected("no block at height " + std::to_string(height));
  return Block{.header = header_of(r.front()),
               .hash = to_hex(r.front().hash),
               .signature = to_hex(sig->front())};
}

std::optional<std::vector<Transaction>> Ledger::transactions(std::uint64_t height) const {
  if (height >= length()) return std::nullopt;
  return generate_transactions(key_mix_, params_.id, height, 0, ts_of(height), true);
}

std::optional<Header> Ledger::rewritten_header(std::uint64_t height) const {
  auto r = rows(height, 1);
  if (r.empty()) return std::nullopt;
  const auto txs = rewritten_transactions(height);
  // prev stays that of the stored block, so the rewritten one still links to its predecessor. txs
  // holds a value because rows() found the height and the chain does not shrink.
  return make_header(height, r.front().prev, merkle_root_of(*txs), txs->size(), kRewriteVariant);
}

std::optional<std::vector<Transaction>> Ledger::rewritten_transactions(std::uint64_t height) const {
  if (height >= length()) return std::nullopt;
  std::uint64_t ts = params_.genesis_ts_ms + height * params_.block_interval_ms + 1;
  return generate_transactions(key_mix_, params_.id, height, kRewriteVariant, std::to_string(ts),
                               true);
}

std::expected<Signature, std::string> Ledger::sign_digest(const Digest& digest) const {
  return key_.sign(as_bytes(digest));
}

// Hashes and signs whatever header it is given without comparing it with the chain, so an altered
// header still comes out with a matching hash and signature.
std::expected<Block, std::string> Ledger::seal(const Header& header) const {
  const Digest digest = header_digest(header);
  auto sig = sign_digest(digest);
  if (!sig) return std::unexpected(sig.error());
  return Block{.header = header, .hash = to_hex(digest), .signature = to_hex(*sig)};
}

std::expected<std::vector<Signature>, std::string> Ledger::signatures(std::uint64_t from,
                                                                      std::uint64_t count) const {
  std::vector<Signature> out;
  std::vector<Digest> digests;
  {
    // The digests are copied under the lock, so that signing does not hold up grow().
    std::shared_lock lock(chain_mutex_);
    const std::uint64_t n = hashes_.size();
    if (from >= n) return out;
    const std::uint64_t end = from + std::min(count, n - from);
    digests.assign(hashes_.begin() + static_cast<std::ptrdiff_t>(from),
                   hashes_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  out.resize(digests.size());

  std::vector<std::uint64_t> missing;  // offsets into `out`
  {
    std::lock_guard lock(signature_mutex_);
    const std::uint64_t last_segment = (from + digests.size() - 1) / kSegment;
    if (signature_segments_.size() <= last_segment) signature_segments_.resize(last_segment + 1);
    for (std::uint64_t i = 0; i < digests.size(); ++i) {
      const std::uint64_t h = from + i;
      // A segment stays null until one of its heights has been signed and stored; ready tells
      // which of its slots are filled.
      auto& segment = signature_segments_[h / kSegment];
      if (segment && segment->ready[h % kSegment]) {
        out[i] = segment->sig[h % kSegment];
      } else {
        missing.push_back(i);
      }
    }
  }
  if (missing.empty()) return out;

  // Signing happens outside the lock; two threads that sign the same height at once both get
  // the same deterministic signature, so the race is harmless.
  std::vector<std::string> errors(missing.size());
  parallel_for(0, missing.size(), 32, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) {
      auto sig = sign_digest(digests[missing[k]]);
      if (sig) {
        out[missing[k]] = *sig;
      } else {
        errors[k] = sig.error();
      }
    }
  });
  // The failure at the lowest height is reported for the whole call, and none of its new
  // signatures reach the cache.
  for (const std::string& e : errors) {
    if (!e.empty()) return std::unexpected(e);
  }

  std::lock_guard lock(signature_mutex_);
  for (const std::uint64_t i : missing) {
    const std::uint64_t h = from + i;
    auto& segment = signature_segments_[h / kSegment];
    // Tested here and not earlier, as another thread may have created the segment while this one
    // was signing.
    if (!segment) segment = std::make_unique<SignatureSegment>();
    segment->sig[h % kSegment] = out[i];
    segment->ready[h % kSegment] = true;
  }
  return out;
}

}  // namespace devnet
