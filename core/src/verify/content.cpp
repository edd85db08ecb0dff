/*
 * Checks a block's transactions against its header. They are put in order of position, counted,
 * encoded one by one and compared with their ids, and the hashes of the encodings are folded into
 * a Merkle root that must equal the header's. Sorting moves pointers only, and its order decides
 * the order of the leaves and so the root. The first mismatch ends the check.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "orvanta/verify_content.h"

namespace orvanta {
namespace {

// Sorts missing or malformed positions last. A real position of 2^64-1 has the same key and ties
// with them.
constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

// Up to this many transactions the sort is the plain insertion sort; beyond it a served list in
// reverse order would cost quadratic time, so keys are computed once and merged stably instead.
constexpr std::size_t kInsertionSortLimit = 32;

// The order is part of the encoding: moving a name would change every id and root.
constexpr const char* kVersion1Fields[] = {"v",      "type",  "ledger", "from", "to",
                                           "amount", "nonce", "ts",     "memo"};

// Missing and non-string values are refused rather than converted, so a numeric amount makes the
// transaction impossible to encode.
bool append_field(std::string& out, const json::Value& transaction, const char* key) {
  const auto it = transaction.find(key);
  if (it == transaction.end() || !it->is_string()) return false;
  return append_length_prefixed(out, it->get_ref<const std::string&>());
}

// The canonical encoding; false when the transaction cannot be encoded.
bool encode_transaction(std::string& out, const json::Value& transaction) {
  if (!transaction.is_object()) return false;
  const auto version = transaction.find("v");
  if (version == transaction.end() || !version->is_string()) return false;
  const std::string& v = version->get_ref<const std::string&>();
  if (v != "1" && v != "2") return false;
  for (const char* key : kVersion1Fields) {
    if (!append_field(out, transaction, key)) return false;
  }
  // Version 2 is the same field list with "signer" at the end.
  return v == "1" || append_field(out, transaction, "signer");
}

// The 0x01 prefix keeps inner nodes apart from leaves, which are hashed with 0x00.
Digest node_hash(const Digest& left, const Digest& right) {
  return sha256_parts({std::string_view("\x01", 1), digest_bytes(left), digest_bytes(right)});
}

// Each pass halves the level, rounding up. Five leaves become 3, 2, then 1 hashes; the fifth goes
// up twice and is paired only in the last pass. An empty list gives the hash of no bytes.
Digest merkle_root(std::vector<Digest> level) {
  if (level.empty()) return sha256_parts({std::string_view()});
  while (level.size() > 1) {
    std::vector<Digest> next;
    next.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      next.push_back(node_hash(level[i], level[i + 1]));
    }
    // An odd last hash goes up unchanged: never paired with itself.
    if (level.size() % 2 == 1) next.push_back(level.back());
    level = std::move(next);
  }
  return level.front();
}

}  // namespace

std::uint64_t position_key(const json::Value& transaction) {
  if (!transaction.is_object()) return kNoPosition;
  const auto it = transaction.find("position");
  if (it == transaction.end()) return kNoPosition;
  // Only the unsigned kind is a whole number 0 .. 2^64-1 written plainly; the signed kind holds
  // negatives (and "-0" in some readers), the float kind fractions and exponents.
  return it->is_number_unsigned() ? it->get<std::uint64_t>() : kNoPosition;
}

// Expects the entries before `index` to be sorted already. The strict comparison lets equal keys
// keep their order: inserting 3 after 1, 3, 5 moves only the 5.
void insert_by_position(std::span<const json::Value*> refs, std::size_t index) {
  const json::Value* moving = refs[index];
  const std::uint64_t key = position_key(*moving);
  std::size_t i = index;
  while (i > 0 && position_key(*refs[i - 1]) > key) {
    refs[i] = refs[i - 1];
    --i;
  }
  refs[i] = moving;
}

void sort_by_position(std::span<const json::Value*> refs) {
  if (refs.size() <= kInsertionSortLimit) {
    for (std::size_t i = 1; i < refs.size(); ++i) insert_by_position(refs, i);
    return;
  }
  std::vector<std::pair<std::uint64_t, const json::Value*>> keyed;
  keyed.reserve(refs.size());
  for (const json::Value* ref : refs) keyed.emplace_back(position_key(*ref), ref);
  // Stable like the insertion sort, so ties come out the same whichever branch the list length
  // selects.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = keyed[i].second;
}

std::optional<ProblemKind> verify_content(const Header& header,
                                          const std::vector<json::Value>& transactions) {
  // Points into `transactions`, which stays untouched and keeps its own order.
  std::vector<const json::Value*> order;
  order.reserve(transactions.size());
  for (const json::Value& transaction : transactions) order.push_back(&transaction);
  sort_by_position(order);

  const std::optional<std::uint64_t> count = parse_decimal(header.tx_count);
  if (!count || *count != transactions.size()) return ProblemKind::kTxCountMismatch;

  std::vector<Digest> leaves;
  leaves.reserve(order.size());
  std::string encoding;
  encoding.reserve(256);
  for (const json::Value* transaction : order) {
    // Keeps the capacity, so one buffer serves the whole loop.
    encoding.clear();
    if (!encode_transaction(encoding, *transaction)) return ProblemKind::kTxIdMismatch;
    const auto id = transaction->find("id");
    // The id is the hash of the bare encoding, without the leaf prefix. It is compared only when
    // present as a string.
    if (id != transaction->end() && id->is_string() &&
        id->get_ref<const std::string&>() != hex_encode(sha256_parts({encoding}))) {
      return ProblemKind::kTxIdMismatch;
    }
    // The explicit length is needed: built from the literal alone, the view would stop at the zero
    // byte and be empty.
    leaves.push_back(sha256_parts({std::string_view("\x00", 1), encoding}));
  }

  if (hex_encode(merkle_root(std::move(leaves))) != header.merkle_root) {
    return ProblemKind::kMerkleMismatch;
  }
  return std::nullopt;
}

}  // namespace orvanta
