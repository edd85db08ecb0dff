/*
 * Draws a block's transactions from a small random generator seeded by ledger key, height and
 * variant, so equal arguments give equal output. The count function and the full generator start
 * from the same seed and make the same first draw, which is why their counts agree. Each later
 * field takes the next draw, so adding, dropping or reordering a draw changes what follows it.
 */
#include "transaction_generator.h"

#include <array>

#include "devnet/crypto.h"
#include "devnet/encoding.h"

namespace devnet {
namespace {

// splitmix64: a cheap, well-mixed generator; generating the transactions of 200,000 blocks at
// start-up must not cost a hash per field.
class Mix {
 public:
  explicit Mix(std::uint64_t state) : state_(state) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // `n` must not be zero, because the result is a remainder: `below(6)` gives 0 to 5.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// For variant 0 the last term vanishes; at height 0 the state is then the ledger key itself.
std::uint64_t block_state(std::uint64_t ledger_key, std::uint64_t height, std::uint64_t variant) {
  return ledger_key ^ (height * 0xd1b54a32d192ed03ULL) ^ (variant * 0x8cb92ba72f3d8dd7ULL);
}

// Writes the lowest `bytes` bytes, highest first, and drops the bits above them: 6 bytes give 12
// digits.
void append_hex_u64(std::string& out, std::uint64_t v, int bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = bytes - 1; i >= 0; --i) {
    const auto b = static_cast<unsigned>(v >> (8 * i) & 0xff);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
}

// For "cold:zor" this gives "zor" and 12 hex digits. Without a colon, `npos + 1` wraps to 0 and
// the whole id is kept.
std::string account(Mix& mix, const std::string& ledger_id) {
  std::string out = ledger_id.substr(ledger_id.find(':') + 1);
  append_hex_u64(out, mix.next(), 6);
  return out;
}

// Memos cover the cases a reader can get wrong: empty, non-ASCII (length counts bytes), a comma,
// a quote and a backslash that JSON escapes, a tab that JSON escapes as a control character.
constexpr std::array<const char*, 8> kMemos = {
    "",      "Miete",           "Danke für das Essen", "Überweisung März",
    "a,b;c", "sagte \"hallo\"", "pfad\\teil",          "spalte\teins",
};
constexpr std::array<const char*, 4> kTypes = {"transfer", "stake", "unstake", "fee"};

}  // namespace

std::uint64_t transaction_count(std::uint64_t ledger_key, std::uint64_t height,
                                std::uint64_t variant) {
  Mix mix(block_state(ledger_key, height, variant));
  return mix.below(kMaxTransactions + 1);
}

std::vector<Transaction> generate_transactions(std::uint64_t ledger_key,
                                               const std::string& ledger_id, std::uint64_t height,
                                               std::uint64_t variant, const std::string& block_ts,
                                               bool with_ids) {
  Mix mix(block_state(ledger_key, height, variant));
  // Has to stay the first draw, as in transaction_count().
  const std::uint64_t n = mix.below(kMaxTransactions + 1);
  std::vector<Transaction> out(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    Transaction& tx = out[i];
    tx.position = i;
    tx.v = mix.below(3) == 0 ? "2" : "1";
    tx.type = kTypes[mix.below(kTypes.size())];
    tx.ledger = ledger_id;
    tx.from = account(mix, ledger_id);
    tx.to = account(mix, ledger_id);
    // 1234505 cents become "12345.05"; tens and units are written separately to keep the leading
    // zero.
    const std::uint64_t cents = mix.below(100'000'000);
    tx.amount = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                std::to_string(cents % 10);
    // Positions stay below 8, so neighbouring heights never share a nonce: height 3 starts at 24,
    // height 4 at 32.
    tx.nonce = std::to_string(height * 8 + i);
    tx.ts = block_ts;
    tx.memo = kMemos[mix.below(kMemos.size())];
    // Only version "2" takes these four draws, giving a signer of 64 hex digits.
    if (tx.v == "2") {
      tx.signer.reserve(64);
      for (int k = 0; k < 4; ++k) append_hex_u64(tx.signer, mix.next(), 8);
    }
    // Comes last because the hash is taken over the filled-in transaction.
    if (with_ids) tx.id = to_hex(sha256(transaction_encoding(tx)));
  }
  return out;
}

}  // namespace devnet
