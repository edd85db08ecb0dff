// Arbitrary transaction lists through verify_content, checked against a plain reference: the
// recursive RFC 6962 tree over std::stable_sort order. Also checks sort_by_position directly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvanta/verify_content.h"

namespace {

using orvanta::json::Value;

// Appends the length-prefixed fields of `tx`. A non-object, a version other than "1" or "2", or a
// field that is absent or not a string gives false; `out` may then already hold some fields, so
// the caller uses a fresh string for each transaction.
bool encode(const Value& tx, std::string& out) {
  if (!tx.is_object()) return false;
  auto v = tx.find("v");
  if (v == tx.end() || !v->is_string() || (*v != "1" && *v != "2")) return false;
  std::vector<const char*> keys = {"v",      "type",  "ledger", "from", "to",
                                   "amount", "nonce", "ts",     "memo"};
  if (*v == "2") keys.push_back("signer");
  for (const char* key : keys) {
    auto it = tx.find(key);
    if (it == tx.end() || !it->is_string()) return false;
    const std::string& s = it->get_ref<const std::string&>();
    const auto n = static_cast<std::uint32_t>(s.size());
    // Big-endian length: a field of 258 bytes is preceded by 00 00 01 02.
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out += s;
  }
  return true;
}

std::string raw(const orvanta::Digest& d) { return std::string(orvanta::digest_bytes(d)); }

// RFC 6962, section 2.1: split at the largest power of two below n.
std::string tree_hash(const std::vector<std::string>& leaves, std::size_t begin, std::size_t end) {
  // The range must hold at least one leaf; the caller handles an empty list itself.
  const std::size_t n = end - begin;
  if (n == 1) return leaves[begin];
  // The strict comparison keeps the right part non-empty: n = 5 splits into 4 + 1, n = 4 stops at
  // k = 2 and splits into 2 + 2.
  std::size_t k = 1;
  while (k * 2 < n) k *= 2;
  return raw(
      orvanta::sha256_parts({std::string_view("\x01", 1), tree_hash(leaves, begin, begin + k),
                             tree_hash(leaves, begin + k, end)}));
}

// Aborts instead of using assert, so that a mismatch also stops the fuzzer in NDEBUG builds.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  Value parsed = Value::parse(data + 1, data + size, nullptr, false);
  if (parsed.is_discarded()) return 0;
  std::vector<Value> txs;
  if (parsed.is_array()) {
    txs.assign(parsed.begin(), parsed.end());
  } else {
    txs.push_back(std::move(parsed));
  }

  // Sorting: a stable permutation ordered by key.
  std::vector<const Value*> refs;
  for (const auto& t : txs) refs.push_back(&t);
  std::vector<const Value*> expected = refs;
  std::stable_sort(expected.begin(), expected.end(), [](const Value* a, const Value* b) {
    return orvanta::position_key(*a) < orvanta::position_key(*b);
  });
  orvanta::sort_by_position(refs);
  // Compares addresses, not values, so equal transactions in swapped order still fail the check.
  check(refs == expected);

  // Reference verdict.
  bool encodable = true;
  bool ids_match = true;
  std::vector<std::string> leaves;
  for (const Value* t : expected) {
    std::string e;
    if (!encode(*t, e)) {
      encodable = false;
      break;
    }
    auto id = t->find("id");
    // An absent or non-string `id` is not compared and the transaction still counts as a leaf.
    if (id != t->end() && id->is_string() &&
        id->get_ref<const std::string&>() != orvanta::hex_encode(orvanta::sha256_parts({e}))) {
      ids_match = false;
      break;
    }
    // The explicit length 1 keeps the zero byte; as a plain C string the prefix would be empty.
    leaves.push_back(raw(orvanta::sha256_parts({std::string_view("\0", 1), e})));
  }

  orvanta::Header header;
  header.tx_count = std::to_string(txs.size() + ((mode & 1) ? 1 : 0));
  // Three transactions give "+03", which must still be read as 3: the expected verdict below does
  // not depend on this bit.
  if (mode & 2) header.tx_count = "+0" + header.tx_count;
  const std::string root = leaves.empty() ? raw(orvanta::sha256_parts({std::string_view()}))
                                          : tree_hash(leaves, 0, leaves.size());
  header.merkle_root = orvanta::hex_encode(std::vector<std::uint8_t>(root.begin(), root.end()));
  if (mode & 4) header.merkle_root[0] = header.merkle_root[0] == '0' ? '1' : '0';

  const auto result = orvanta::verify_content(header, txs);
  // The branch order is the precedence demanded of verify_content when several things are wrong:
  // count, then encoding and ids, then root.
  if (mode & 1) {
    check(result == orvanta::ProblemKind::kTxCountMismatch);
  } else if (!encodable || !ids_match) {
    check(result == orvanta::ProblemKind::kTxIdMismatch);
  } else if (mode & 4) {
    check(result == orvanta::ProblemKind::kMerkleMismatch);
  } else {
    check(result == std::nullopt);
  }
  return 0;
}
