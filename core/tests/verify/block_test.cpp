/*
 * Tests verify_block, which yields no value for a good block and otherwise the first problem it
 * meets. Most tests let signed_block hash and sign a header with the fixture's signer, change one
 * part of a copy and compare the outcome. Because the untouched block is consistent in all its
 * parts, a failure can be put down to the one change. Together the cases fix the order of the
 * checks as height, hash, link, signature. The two tests with small-order points build signatures
 * that satisfy the curve equation, so that only an explicit rule can refuse them.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/verify.h"
#include "verify/test_crypto.h"

namespace orvanta {
namespace {

using test::signed_block;
using test::TestSigner;

class VerifyBlockTest : public ::testing::Test {
 protected:
  // signer_ must stay declared before key_: members are initialised in declaration order, and key_
  // is decoded from the signer's public key.
  TestSigner signer_{1};
  OperatorKey key_ = *OperatorKey::decode(signer_.public_key);
};

std::string upper(std::string s) {
  // The lambda takes unsigned char because toupper is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST_F(VerifyBlockTest, ASignedBlockVerifies) {
  const Block block = signed_block(signer_, test::sample_header());
  // An expected prev of nullopt leaves the link unchecked; the second call passes the header's own
  // prev, so the link check runs and succeeds.
  EXPECT_EQ(verify_block(block, std::nullopt, key_), std::nullopt);
  EXPECT_EQ(verify_block(block, block.header.prev, key_), std::nullopt);
}

TEST_F(VerifyBlockTest, HeightTextsThatRead) {
  // A single plus sign and leading zeros are allowed, and the last text is 2^64 - 1, the largest
  // height that fits.
  for (const char* height : {"+5", "007", "0", "18446744073709551615"}) {
    EXPECT_EQ(verify_block(signed_block(signer_, test::sample_header(height)), std::nullopt, key_),
              std::nullopt)
        << height;
  }
}

// Height is tested first: a bad height wins over a wrong hash, prev or signature.
TEST_F(VerifyBlockTest, HeightTextsThatDoNotReadGiveHeightGap) {
  // 18446744073709551616 is 2^64, one more than fits, so overflow counts as unreadable just like a
  // stray character.
  for (const char* height :
       {"", "+", "-", "-0", " 5", "5 ", "5a", "++5", "18446744073709551616", "-5"}) {
    // This block is hashed and signed over the bad height itself, so everything else in it agrees
    // and the height alone can cause the result.
    const Block good = signed_block(signer_, test::sample_header(height));
    EXPECT_EQ(verify_block(good, std::nullopt, key_), ProblemKind::kHeightGap) << height;
    Block bad = good;
    bad.hash = std::string(64, '0');
    bad.signature = "zz";
    EXPECT_EQ(verify_block(bad, "no such prev", key_), ProblemKind::kHeightGap) << height;
  }
}

TEST_F(VerifyBlockTest, HashOfOtherLengthsIsAMismatch) {
  const Block good = signed_block(signer_, test::sample_header());
  // The lengths are 0, 63, 65 and 128. The last three agree with the right hash as far as the
  // shorter text goes, so comparing only the common length would let them through.
  for (const std::string& hash :
       {std::string(), good.hash.substr(0, 63), good.hash + "0", good.hash + good.hash}) {
    Block block = good;
    block.hash = hash;
    EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kHashMismatch) << hash;
  }
}

// The block keeps the hash and signature of the original header while one field changes.
TEST_F(VerifyBlockTest, EveryHeaderFieldCountsInTheDigest) {
  const Block good = signed_block(signer_, test::sample_header());
  const std::vector<std::string Header::*> fields = {
      &Header::v,           &Header::ledger,   &Header::height, &Header::prev,
      &Header::merkle_root, &Header::tx_count, &Header::ts};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Block changed = good;
    // back() needs a non-empty text in each of the listed fields of sample_header. Swapping in the
    // digit 1 or 2 keeps the length, and keeps a numeric height readable, so the height check does
    // not answer before the hash check.
    std::string& text = changed.header.*fields[i];
    text.back() = text.back() == '1' ? '2' : '1';
    EXPECT_EQ(verify_block(changed, std::nullopt, key_), ProblemKind::kHashMismatch) << i;
    // The second variant appends a digit, so both the content and the length of the field change.
    // The height must still fit 64 bits afterwards, or kHeightGap would come first.
    Block longer = good;
    (longer.header.*fields[i]).push_back('0');
    EXPECT_EQ(verify_block(longer, std::nullopt, key_), ProblemKind::kHashMismatch) << i;
  }
}

TEST_F(VerifyBlockTest, MovingBytesAcrossAFieldBorderChangesTheDigest) {
  Header header = test::sample_header();
  // Both headers join to "123" here. Only the length in front of each field tells "12", "3"
  // (lengths 2, 1) from "1", "23" (lengths 1, 2).
  header.v = "12";
  header.ledger = "3";
  Block moved = signed_block(signer_, header);
  moved.header.v = "1";
  moved.header.ledger = "23";
  EXPECT_EQ(verify_block(moved, std::nullopt, key_), ProblemKind::kHashMismatch);
}

TEST_F(VerifyBlockTest, NonAsciiFieldsCountTheirUtf8Bytes) {
  Header header = test::sample_header();
  header.ts = "\xc3\xa9";  // é
  // signed_block builds the preimage from byte lengths, so this verifies only if the code does too.
  EXPECT_EQ(verify_block(signed_block(signer_, header), std::nullopt, key_), std::nullopt);
}

TEST_F(VerifyBlockTest, Link) {
  struct Case {
    std::string prev;
    std::optional<std::string> expected;
    std::optional<ProblemKind> result;
  };
  // An absent expectation accepts whatever prev the block has, while an empty one is a real
  // expectation that only an empty prev meets. The comparison is by exact text: case counts, and a
  // run of 64 letters matches neither 63 nor 65.
  const std::vector<Case> cases = {
      {"anything at all", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"x", "", ProblemKind::kPrevMismatch},
      {"", "x", ProblemKind::kPrevMismatch},
      {std::string(64, 'a'), std::string(64, 'a'), std::nullopt},
      {std::string(64, 'a'), std::string(64, 'A'), ProblemKind::kPrevMismatch},
      {std::string(64, 'a'), std::string(63, 'a'), ProblemKind::kPrevMismatch},
      {std::string(64, 'a'), std::string(65, 'a'), ProblemKind::kPrevMismatch},
  };
  for (const auto& c : cases) {
    Header header = test::sample_header();
    // prev is set before signing, so the hash covers it and the link is the only thing that can
    // fail.
    header.prev = c.prev;
    const Block block = signed_block(signer_, header);
    // The view points into c, which outlives the call.
    const std::optional<std::string_view> expected =
        c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
    EXPECT_EQ(verify_block(block, expected, key_), c.result)
        << "prev \"" << c.prev << "\" expected " << c.expected.value_or("(none)");
  }
}

TEST_F(VerifyBlockTest, SignatureTextsThatDoNotDecode) {
  const Block good = signed_block(signer_, test::sample_header());
  // A signature is 64 bytes, so 128 hex digits. 126 digits are well-formed hex for 63 bytes, 127
  // and 129 are odd counts, and 130 and 256 carry bytes too many.
  std::vector<std::string> signatures = {
      good.signature.substr(0, 126),
      good.signature.substr(0, 127),
      good.signature + "0",
      good.signature + "00",
      "",
      good.signature + good.signature,
  };
  // The replaced character leaves the length at 128, so the digit check has to catch it. The NUL
  // case shows that the text is not cut short at a zero byte.
  for (const char bad : {'g', ' ', 'x', '-', '\0'}) {
    std::string s = good.signature;
    s[17] = bad;
    signatures.push_back(s);
  }
  for (const auto& signature : signatures) {
    Block block = good;
    block.signature = signature;
    EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kSignatureInvalid)
        << signature.size();
  }
}

// A signature by the fixture's signer over `digest` with R the neutral element: k = SHA-512(R || A
// || digest) mod L and S = k·a satisfy [S]B = R + [k]A, so only the small-order rule for R refuses
// it.
struct SmallOrderRSignature {
  std::string hex;
  bool equation_holds = false;  // [S]B and [k]A have the same encoding
};

SmallOrderRSignature small_order_r_signature(const TestSigner& signer, std::string_view digest) {
  // The neutral element has y = 1, which encodes as a little-endian 1: first byte 1, the rest
  // zero.
  std::array<std::uint8_t, 32> r{};
  r[0] = 1;
  const auto k = test::challenge(r, signer.public_key, digest);
  const auto a = test::secret_scalar(signer);

  std::array<unsigned char, 32> s;
  crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
  std::array<unsigned char, 32> s_b;
  std::array<unsigned char, 32> k_a;
  // libsodium computes both sides independently. The noclamp variants are needed because clamping
  // would alter the scalars and break the equality, and && keeps the comparison from reading a
  // buffer whose computation failed.
  const bool equation_holds =
      crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s.data()) == 0 &&
      crypto_scalarmult_ed25519_noclamp(k_a.data(), k.data(), signer.public_key.data()) == 0 &&
      s_b == k_a;
  return {test::to_hex(std::string(r.begin(), r.end()) + std::string(s.begin(), s.end())),
          equation_holds};
}

// One change to a good block each, and the first problem it must give. The order of the tests
// shows where two changes meet: a bad hash wins over a wrong link, a wrong link over a bad
// signature.
TEST_F(VerifyBlockTest, SingleChanges) {
  const Block good = signed_block(signer_, test::sample_header());
  const SmallOrderRSignature small_order_r =
      small_order_r_signature(signer_, test::from_hex(good.hash));
  // Without this check, the small-order case below could pass merely because the signature is
  // wrong in the ordinary way.
  ASSERT_TRUE(small_order_r.equation_holds);

  struct Case {
    std::string name;
    std::function<void(Block&)> change;
    std::optional<std::string> expected_prev;
    std::optional<ProblemKind> result;
  };
  // The hash is compared as text, so upper case fails, while the signature is decoded first, so
  // upper case is fine. The first case needs a hash with at least one letter, or upper() would
  // change nothing. The lambdas capture the fixture and locals, so they must not outlive this
  // test.
  const std::vector<Case> cases = {
      {"upper-case hash of the right digest", [](Block& b) { b.hash = upper(b.hash); },
       std::nullopt, ProblemKind::kHashMismatch},
      {"hash is tested before the link", [](Block& b) { b.hash[0] = b.hash[0] == '0' ? '1' : '0'; },
       "another prev", ProblemKind::kHashMismatch},
      {"link is tested before the signature", [](Block& b) { b.signature = "not hex"; }, "other",
       ProblemKind::kPrevMismatch},
      {"bad signature with the right link", [](Block& b) { b.signature = "not hex"; },
       good.header.prev, ProblemKind::kSignatureInvalid},
      {"upper-case signature verifies", [](Block& b) { b.signature = upper(b.signature); },
       std::nullopt, std::nullopt},
      {"signature by another key",
       [](Block& b) { b.signature = signed_block(TestSigner(2), b.header).signature; },
       std::nullopt, ProblemKind::kSignatureInvalid},
      {"signature over the hex text instead of the raw digest",
       [this](Block& b) { b.signature = test::to_hex(signer_.sign(b.hash)); }, std::nullopt,
       ProblemKind::kSignatureInvalid},
      {"signature with R of small order", [&](Block& b) { b.signature = small_order_r.hex; },
       std::nullopt, ProblemKind::kSignatureInvalid},
  };
  for (const auto& c : cases) {
    // Each change works on a fresh copy, so cases do not build on each other.
    Block block = good;
    c.change(block);
    const std::optional<std::string_view> expected_prev =
        c.expected_prev ? std::optional<std::string_view>(*c.expected_prev) : std::nullopt;
    EXPECT_EQ(verify_block(block, expected_prev, key_), c.result) << c.name;
  }
}

// With the neutral element as operator key, R = [S]B would satisfy the equation for any digest.
TEST_F(VerifyBlockTest, OperatorKeyOfSmallOrderNeverVerifies) {
  // Decoding accepts this key, so the refusal below has to come from verify_block.
  const auto identity = OperatorKey::decode(test::bytes_of<32>(test::from_hex("01")));
  ASSERT_TRUE(identity);
  // S = 3 and R = [3]B. With the neutral element as A, [k]A is neutral for every k, so [3]B = R +
  // [k]A holds. S is far below L, so a range check on S is not what refuses it.
  unsigned char s[32] = {3};
  unsigned char r[32];
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r, s), 0);
  Block block = signed_block(signer_, test::sample_header());
  block.signature = test::to_hex(std::string(reinterpret_cast<char*>(r), 32) +
                                 std::string(reinterpret_cast<char*>(s), 32));
  EXPECT_EQ(verify_block(block, std::nullopt, *identity), ProblemKind::kSignatureInvalid);
}

}  // namespace
}  // namespace orvanta
