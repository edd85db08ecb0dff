/*
 * Tests verify_content, which judges a header against its JSON transactions in three stages: the
 * count, then each transaction's encoding and id, then the Merkle root. Expected roots come from a
 * second, hand-written path: tx makes a transaction, encoding spells out its bytes, and leaf and
 * node hash them into a tree whose raw root header_for writes into a header as hex. The remaining
 * tests cover the ordering helpers, which sort pointers by a key read from each transaction's
 * position and keep the served order among equal keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvanta/verify_content.h"
#include "verify/test_crypto.h"

namespace orvanta {
namespace {

using nlohmann::json;
using test::prefixed;
using test::sha256;

// The hand-made tree: L(e) = H(00 ‖ e), N(l, r) = H(01 ‖ l ‖ r).
std::string leaf(const std::string& encoding) { return sha256(std::string(1, '\0') + encoding); }
// l and r are raw digests, not hex. The leading 01 byte, against 00 for leaves, keeps an inner
// node from hashing like a leaf.
std::string node(const std::string& l, const std::string& r) {
  return sha256(std::string(1, '\x01') + l + r);
}

// A version "1" transaction with distinct fields per tag, and its encoding written out by hand.
json tx(const std::string& tag) {
  // Tag "a" gives from "aa", to "ba", amount "1a", nonce "a" and memo "ma". The amount need not be
  // a number in text form; it only has to be a string.
  return json{{"v", "1"},          {"type", "transfer"}, {"ledger", "cold:zor"},
              {"from", "a" + tag}, {"to", "b" + tag},    {"amount", "1" + tag},
              {"nonce", tag},      {"ts", "2024-05-01"}, {"memo", "m" + tag}};
}
std::string encoding(const std::string& tag) {
  // The order of the fields is fixed by the encoding and does not follow from the JSON object. Any
  // change to tx must be mirrored here, or the expected roots stop matching.
  return prefixed("1") + prefixed("transfer") + prefixed("cold:zor") + prefixed("a" + tag) +
         prefixed("b" + tag) + prefixed("1" + tag) + prefixed(tag) + prefixed("2024-05-01") +
         prefixed("m" + tag);
}
std::string lf(const std::string& tag) { return leaf(encoding(tag)); }

Header header_for(std::size_t count, const std::string& raw_root) {
  Header h = test::sample_header();
  // raw_root is turned into lower-case hex whatever its length, so callers can pass "" or "wrong"
  // to get a root that cannot match.
  h.tx_count = std::to_string(count);
  h.merkle_root = test::to_hex(raw_root);
  return h;
}

std::vector<json> txs(std::initializer_list<const char*> tags) {
  std::vector<json> out;
  for (const char* t : tags) out.push_back(tx(t));
  return out;
}

TEST(MerkleRoot, MatchesHandBuiltTrees) {
  struct Case {
    std::vector<json> transactions;
    std::string root;
  };
  // No transactions give the SHA-256 of nothing, without a prefix byte, and a single one gives its
  // leaf with no node around it. A node without a partner rises unchanged: with five leaves, e
  // climbs two levels and joins only at the top, while with seven, g joins node(e, f) one level
  // up.
  const std::vector<Case> cases = {
      {{}, sha256("")},
      {txs({"a"}), lf("a")},
      {txs({"a", "b"}), node(lf("a"), lf("b"))},
      {txs({"a", "b", "c"}), node(node(lf("a"), lf("b")), lf("c"))},
      {txs({"a", "b", "c", "d"}), node(node(lf("a"), lf("b")), node(lf("c"), lf("d")))},
      {txs({"a", "b", "c", "d", "e"}),
       node(node(node(lf("a"), lf("b")), node(lf("c"), lf("d"))), lf("e"))},
      {txs({"a", "b", "c", "d", "e", "f"}),
       node(node(node(lf("a"), lf("b")), node(lf("c"), lf("d"))), node(lf("e"), lf("f")))},
      {txs({"a", "b", "c", "d", "e", "f", "g"}),
       node(node(node(lf("a"), lf("b")), node(lf("c"), lf("d"))),
            node(node(lf("e"), lf("f")), lf("g")))},
  };
  for (const auto& c : cases) {
    const std::size_t n = c.transactions.size();
    EXPECT_EQ(verify_content(header_for(n, c.root), c.transactions), std::nullopt) << n;
    // The same transactions against any other root fail: here the right root with one bit flipped.
    std::string wrong = c.root;
    // The flip happens in the raw digest before it becomes hex, so the header still holds a
    // well-formed root of the right length.
    wrong[0] ^= 1;
    EXPECT_EQ(verify_content(header_for(n, wrong), c.transactions), ProblemKind::kMerkleMismatch)
        << n;
  }
  // The odd last leaf is never paired with itself.
  const auto three = txs({"a", "b", "c"});
  // If c were paired with itself, the lists a, b, c and a, b, c, c would share one root, and a
  // duplicated transaction would not show in it.
  EXPECT_EQ(
      verify_content(header_for(3, node(node(lf("a"), lf("b")), node(lf("c"), lf("c")))), three),
      ProblemKind::kMerkleMismatch);
}

TEST(VerifyContent, EmptyBlock) {
  Header h = header_for(0, sha256(""));
  // The literal pins the expected root independently of the test's own SHA-256 helper.
  ASSERT_EQ(h.merkle_root, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The count is compared as a number, so a plus sign or extra zeros do not matter.
  for (const char* count : {"0", "+0", "000"}) {
    h.tx_count = count;
    EXPECT_EQ(verify_content(h, {}), std::nullopt) << count;
  }
  h.tx_count = "1";
  EXPECT_EQ(verify_content(h, {}), ProblemKind::kTxCountMismatch);
  // The count must be right again, or it would hide the root check that follows.
  h.tx_count = "0";
  std::string upper_root = h.merkle_root;
  std::transform(upper_root.begin(), upper_root.end(), upper_root.begin(), ::toupper);
  h.merkle_root = upper_root;
  // The root is compared as lower-case text, so the same digest in upper case is a mismatch.
  EXPECT_EQ(verify_content(h, {}), ProblemKind::kMerkleMismatch);
}

// The count is judged before any transaction is looked at.
TEST(VerifyContent, CountComesFirst) {
  // None of the three entries can be encoded, so a result of kTxCountMismatch shows that the count
  // ended the check before them.
  const std::vector<json> broken = {json(5), json::object(), json("x")};
  // The last count is 2^64 + 3. Wrapped to 64 bits it would be 3 and match the list, so overflow
  // has to be refused.
  for (const char* count : {"2", "4", "", "+", "-3", "3 ", "x", "18446744073709551619"}) {
    Header h = header_for(3, "");
    h.tx_count = count;
    EXPECT_EQ(verify_content(h, broken), ProblemKind::kTxCountMismatch) << count;
  }
  Header h = header_for(3, "");
  // "+003" reads as 3, which lets the check go on to the broken transactions. The empty root is
  // wrong too but is not reached.
  h.tx_count = "+003";
  EXPECT_EQ(verify_content(h, broken), ProblemKind::kTxIdMismatch);
}

TEST(VerifyContent, TransactionsAreOrderedByPosition) {
  auto with_position = [](json t, json position) {
    t["position"] = std::move(position);
    return t;
  };
  const std::string root_abc = node(node(lf("a"), lf("b")), lf("c"));
  struct Case {
    std::string name;
    std::vector<json> served;
    std::string root;
  };
  // Every case but the swapped one must come out as a, b, c. Positions need not be contiguous: 5
  // and 9 simply order a before b. A missing or unusable position counts as the largest 64-bit
  // value, so b at 18446744073709551615 ties with c, which has none, and the served order decides.
  const std::vector<Case> cases = {
      {"served 2, 0, 1",
       {with_position(tx("c"), 2u), with_position(tx("a"), 0u), with_position(tx("b"), 1u)},
       root_abc},
      {"no position goes last",
       {tx("c"), with_position(tx("a"), 5u), with_position(tx("b"), 9u)},
       root_abc},
      {"equal positions keep the served order",
       {with_position(tx("a"), 1u), with_position(tx("b"), 1u), with_position(tx("c"), 1u)},
       root_abc},
      {"swapped equal positions change the root",
       {with_position(tx("b"), 1u), with_position(tx("a"), 1u), with_position(tx("c"), 1u)},
       node(node(lf("b"), lf("a")), lf("c"))},
      {"unusable positions sort last, in served order",
       {with_position(tx("b"), "1"), with_position(tx("c"), -1), with_position(tx("a"), 3u)},
       root_abc},
      {"the largest position ties with no position",
       {with_position(tx("b"), 18446744073709551615u), tx("c"), with_position(tx("a"), 0u)},
       root_abc},
      {"parsed 1.0 and 1e0 are no positions",
       {with_position(tx("b"), json::parse("1.0")), with_position(tx("c"), json::parse("1e0")),
        with_position(tx("a"), json::parse("2"))},
       root_abc},
      {"null position",
       {with_position(tx("b"), nullptr), with_position(tx("c"), nullptr),
        with_position(tx("a"), 7u)},
       root_abc},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_content(header_for(3, c.root), c.served), std::nullopt) << c.name;
  }
}

TEST(VerifyContent, VersionTwoEncodesTheSigner) {
  json v2 = tx("a");
  v2["v"] = "2";
  v2["signer"] = "s\xc3\xa9";
  // prefixed("1") takes four length bytes and one digit, so substr(5) drops exactly the version
  // and leaves the other eight fields. The signer goes last.
  const std::string v2_encoding = prefixed("2") + encoding("a").substr(5) + prefixed("s\xc3\xa9");
  EXPECT_EQ(verify_content(header_for(1, leaf(v2_encoding)), {v2}), std::nullopt);

  json v1_with_signer = tx("a");
  // A version "1" transaction may carry a signer, but it stays out of the encoding, so the root is
  // still that of plain tx("a").
  v1_with_signer["signer"] = "ignored";
  EXPECT_EQ(verify_content(header_for(1, lf("a")), {v1_with_signer}), std::nullopt);

  json v2_without_signer = tx("a");
  // Version "2" makes the signer mandatory; without it there is no encoding at all, and this is
  // reported before the root is compared.
  v2_without_signer["v"] = "2";
  EXPECT_EQ(verify_content(header_for(1, lf("a")), {v2_without_signer}),
            ProblemKind::kTxIdMismatch);
}

TEST(VerifyContent, UnencodableTransactions) {
  std::vector<std::pair<std::string, json>> cases;
  json no_version = tx("a");
  no_version.erase("v");
  cases.emplace_back("v absent", no_version);
  // Only the exact strings "1" and "2" are known versions. The number 1, "01" and " 1" are refused
  // and not converted.
  for (const json& v :
       {json(nullptr), json(1u), json("3"), json("01"), json(""), json(" 1"), json::array({"1"})}) {
    json t = tx("a");
    t["v"] = v;
    cases.emplace_back("v " + v.dump(), t);
  }
  for (const char* field : {"type", "ledger", "from", "to", "amount", "nonce", "ts", "memo"}) {
    json missing = tx("a");
    missing.erase(field);
    cases.emplace_back(std::string("missing ") + field, missing);
    // A field that is present with a type other than string is treated like a missing one.
    for (const json& bad : {json(nullptr), json(5), json(true), json::object()}) {
      json t = tx("a");
      t[field] = bad;
      cases.emplace_back(std::string(field) + " " + bad.dump(), t);
    }
  }
  json v2 = tx("a");
  v2["v"] = "2";
  v2["signer"] = 5;
  cases.emplace_back("signer number", v2);
  cases.emplace_back("not an object: array", json::array({"1"}));
  cases.emplace_back("not an object: string", json("tx"));
  cases.emplace_back("not an object: null", json(nullptr));

  // None of these transactions has an id, so kTxIdMismatch can only come from the failed encoding,
  // not from comparing ids.
  for (const auto& [name, t] : cases) {
    EXPECT_EQ(verify_content(header_for(1, lf("a")), {t}), ProblemKind::kTxIdMismatch) << name;
  }
}

TEST(VerifyContent, NumericAmountIsUnencodableEvenWithAMatchingId) {
  // Tag "5" makes the amount the string "15". The number 15 set below prints the same digits, and
  // id and root were right for the string, so the refusal rests on the JSON type alone.
  json t = tx("5");
  t["id"] = test::to_hex(sha256(encoding("5")));
  EXPECT_EQ(verify_content(header_for(1, lf("5")), {t}), std::nullopt);
  t["amount"] = 15;
  EXPECT_EQ(verify_content(header_for(1, lf("5")), {t}), ProblemKind::kTxIdMismatch);
}

TEST(VerifyContent, TransactionIds) {
  // The id hashes the bare encoding, without the 00 byte that goes in front of it for the leaf.
  const std::string right = test::to_hex(sha256(encoding("a")));
  std::string upper = right;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    json id;
    std::optional<ProblemKind> result;
  };
  // An id that is a string must equal the lower-case hex exactly, and the empty string is compared
  // like any other. An id of another type (null, a number, an array) is treated as absent and
  // passes.
  const std::vector<Case> cases = {
      {right, std::nullopt},
      {upper, ProblemKind::kTxIdMismatch},
      {right.substr(0, 63), ProblemKind::kTxIdMismatch},
      {right + "0", ProblemKind::kTxIdMismatch},
      {test::to_hex(sha256(lf("a"))), ProblemKind::kTxIdMismatch},
      {"", ProblemKind::kTxIdMismatch},
      {nullptr, std::nullopt},
      {42, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    json t = tx("a");
    t["id"] = c.id;
    EXPECT_EQ(verify_content(header_for(1, lf("a")), {t}), c.result) << c.id.dump();
  }
}

TEST(VerifyContent, BadTransactionWinsOverWrongRoot) {
  std::vector<json> transactions = txs({"a", "b"});
  // The wrong id sits on the second transaction, so the check has to go through the whole list
  // before it turns to the root.
  transactions[1]["id"] = std::string(64, '0');
  EXPECT_EQ(verify_content(header_for(2, "wrong"), transactions), ProblemKind::kTxIdMismatch);
}

TEST(VerifyContent, FieldsCountTheirUtf8Bytes) {
  json t = tx("a");
  t["memo"] = "\xc3\xa9";
  // The memo is one character but two bytes, so its length is 2. The explicit size 6 is needed
  // because the literal begins with zero bytes, which would otherwise end the string at once.
  const std::string e = prefixed("1") + prefixed("transfer") + prefixed("cold:zor") +
                        prefixed("aa") + prefixed("ba") + prefixed("1a") + prefixed("a") +
                        prefixed("2024-05-01") + std::string("\0\0\0\x02\xc3\xa9", 6);
  EXPECT_EQ(verify_content(header_for(1, leaf(e)), {t}), std::nullopt);
}

// Keys: the tag of each element says what its key is, so the expected order is known up front.
std::vector<json> keyed_list(std::size_t n) {
  std::vector<json> out;
  for (std::size_t i = 0; i < n; ++i) {
    json t = {{"served", i}};
    // The mix gives equal keys, falling keys and unusable ones. For n = 7 the keys of elements 0
    // to 6 are 0, none, 3, 2.5, 8, 2, none, so the stable order is 0, 5, 2, 4, 1, 3, 6. "served"
    // records the original index for the stability check.
    switch (i % 5) {
      case 0:
        t["position"] = (n - i) % 7;
        break;
      case 1:
        break;  // no position
      case 2:
        t["position"] = 3u;
        break;
      case 3:
        t["position"] = 2.5;
        break;
      case 4:
        t["position"] = (i * 13) % 11;
        break;
    }
    out.push_back(t);
  }
  return out;
}

std::uint64_t expected_key(const json& t) {
  const auto it = t.find("position");
  // Restates the key rule apart from position_key, so that an error there cannot hide itself. 2.5
  // is a number but not an unsigned integer, so it gets the largest key.
  if (it == t.end() || !it->is_number_unsigned()) return UINT64_MAX;
  return it->get<std::uint64_t>();
}

TEST(SortByPosition, IsStableForShortAndLongLists) {
  for (std::size_t n : {0, 1, 2, 7, 32, 33, 200}) {
    const std::vector<json> list = keyed_list(n);
    std::vector<const json*> refs;
    // refs points into list, which must stay alive and unresized while the pointers are used.
    for (const auto& t : list) refs.push_back(&t);
    sort_by_position(refs);
    ASSERT_EQ(refs.size(), n);
    for (std::size_t i = 1; i < refs.size(); ++i) {
      // Checking neighbours is enough for the whole list: keys may not fall, and where two are
      // equal the served index must rise.
      const auto a = expected_key(*refs[i - 1]);
      const auto b = expected_key(*refs[i]);
      ASSERT_LE(a, b) << "n " << n << " at " << i;
      if (a == b) {
        ASSERT_LT((*refs[i - 1])["served"].get<int>(), (*refs[i])["served"].get<int>())
            << "n " << n << " at " << i;
      }
    }
    // Each element is there once.
    std::vector<const json*> seen = refs;
    // Sorting the pointers brings duplicates together, so unique finds none exactly when all
    // differ. With the size still n, no element was lost.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  }
}

TEST(SortByPosition, KeysOfUnusualValues) {
  EXPECT_EQ(position_key(json::parse(R"({"position":0})")), 0u);
  // 2^64 - 2 is one below the fallback key, so this shows that a huge position is really read and
  // not replaced.
  EXPECT_EQ(position_key(json::parse(R"({"position":18446744073709551614})")),
            18446744073709551614u);
  EXPECT_EQ(position_key(json{{"position", 5u}}), 5u);
  // The parser stores -0 as a signed integer, and 1.0, 1e2 and 2^64 as floating point, so none of
  // them is an unsigned integer. A value that is not an object has no position and gets the same
  // key.
  for (const char* text :
       {R"({"position":-1})", R"({"position":1.0})", R"({"position":1e2})", R"({"position":-0})",
        R"({"position":"1"})", R"({"position":null})", R"({"position":[1]})", R"({})", R"([1])",
        R"(7)", R"({"position":true})", R"({"position":18446744073709551616})"}) {
    EXPECT_EQ(position_key(json::parse(text)), UINT64_MAX) << text;
  }
}

TEST(InsertByPosition, MovesPastGreaterKeysOnly) {
  const std::vector<json> list = {json{{"position", 1u}}, json{{"position", 3u}},
                                  json{{"position", 5u}}, json{{"position", 3u}}};
  std::vector<const json*> refs = {&list[0], &list[1], &list[2], &list[3]};
  // Moves the element at index 3 left into the part before it, which must already be in order:
  // keys 1, 3, 5 and then 3 become 1, 3, 3, 5.
  insert_by_position(refs, 3);
  // It passes 5 but stops behind the equal 3.
  EXPECT_EQ(refs, (std::vector<const json*>{&list[0], &list[1], &list[3], &list[2]}));
  // Index 0 has nothing in front of it, so the call must leave the list as it is.
  insert_by_position(refs, 0);
  EXPECT_EQ(refs, (std::vector<const json*>{&list[0], &list[1], &list[3], &list[2]}));
}

}  // namespace
}  // namespace orvanta
