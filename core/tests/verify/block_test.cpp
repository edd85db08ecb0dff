#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "orvanta/verify.h"
#include "verify/test_crypto.h"

namespace orvanta {
namespace {

using test::signed_block;
using test::TestSigner;

class VerifyBlockTest : public ::testing::Test {
 protected:
  TestSigner signer_{1};
  OperatorKey key_ = *OperatorKey::decode(signer_.public_key);
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST_F(VerifyBlockTest, ASignedBlockVerifies) {
  const Block block = signed_block(signer_, test::sample_header());
  EXPECT_EQ(verify_block(block, std::nullopt, key_), std::nullopt);
  EXPECT_EQ(verify_block(block, block.header.prev, key_), std::nullopt);
}

TEST_F(VerifyBlockTest, HeightTextsThatRead) {
  for (const char* height : {"+5", "007", "0", "18446744073709551615"}) {
    EXPECT_EQ(verify_block(signed_block(signer_, test::sample_header(height)), std::nullopt, key_),
              std::nullopt)
        << height;
  }
}

// Height is tested first: a bad height wins over a wrong hash, prev or signature.
TEST_F(VerifyBlockTest, HeightTextsThatDoNotReadGiveHeightGap) {
  for (const char* height :
       {"", "+", "-", "-0", " 5", "5 ", "5a", "++5", "18446744073709551616", "-5"}) {
    const Block good = signed_block(signer_, test::sample_header(height));
    EXPECT_EQ(verify_block(good, std::nullopt, key_), ProblemKind::kHeightGap) << height;
    Block bad = good;
    bad.hash = std::string(64, '0');
    bad.signature = "zz";
    EXPECT_EQ(verify_block(bad, "no such prev", key_), ProblemKind::kHeightGap) << height;
  }
}

TEST_F(VerifyBlockTest, UpperCaseHashOfTheRightDigestIsAMismatch) {
  Block block = signed_block(signer_, test::sample_header());
  block.hash = upper(block.hash);
  EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kHashMismatch);
}

TEST_F(VerifyBlockTest, HashIsTestedBeforeTheLink) {
  Block block = signed_block(signer_, test::sample_header());
  block.hash[0] = block.hash[0] == '0' ? '1' : '0';
  EXPECT_EQ(verify_block(block, "another prev", key_), ProblemKind::kHashMismatch);
}

TEST_F(VerifyBlockTest, HashOfOtherLengthsIsAMismatch) {
  const Block good = signed_block(signer_, test::sample_header());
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
    std::string& text = changed.header.*fields[i];
    text.back() = text.back() == '1' ? '2' : '1';
    EXPECT_EQ(verify_block(changed, std::nullopt, key_), ProblemKind::kHashMismatch) << i;
    Block longer = good;
    (longer.header.*fields[i]).push_back('0');
    EXPECT_EQ(verify_block(longer, std::nullopt, key_), ProblemKind::kHashMismatch) << i;
  }
}

TEST_F(VerifyBlockTest, MovingBytesAcrossAFieldBorderChangesTheDigest) {
  Header header = test::sample_header();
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
    header.prev = c.prev;
    const Block block = signed_block(signer_, header);
    const std::optional<std::string_view> expected =
        c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
    EXPECT_EQ(verify_block(block, expected, key_), c.result)
        << "prev \"" << c.prev << "\" expected " << c.expected.value_or("(none)");
  }
}

TEST_F(VerifyBlockTest, LinkIsTestedBeforeTheSignature) {
  Block block = signed_block(signer_, test::sample_header());
  block.signature = "not hex";
  EXPECT_EQ(verify_block(block, "other", key_), ProblemKind::kPrevMismatch);
  EXPECT_EQ(verify_block(block, block.header.prev, key_), ProblemKind::kSignatureInvalid);
}

TEST_F(VerifyBlockTest, SignatureTextsThatDoNotDecode) {
  const Block good = signed_block(signer_, test::sample_header());
  std::vector<std::string> signatures = {
      good.signature.substr(0, 126),
      good.signature.substr(0, 127),
      good.signature + "0",
      good.signature + "00",
      "",
      good.signature + good.signature,
  };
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

TEST_F(VerifyBlockTest, UpperCaseSignatureVerifies) {
  Block block = signed_block(signer_, test::sample_header());
  block.signature = upper(block.signature);
  EXPECT_EQ(verify_block(block, std::nullopt, key_), std::nullopt);
}

TEST_F(VerifyBlockTest, SignatureByAnotherKeyIsInvalid) {
  const Block block = signed_block(TestSigner(2), test::sample_header());
  EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kSignatureInvalid);
}

TEST_F(VerifyBlockTest, SignatureOverTheHexTextInsteadOfTheRawDigestIsInvalid) {
  Block block = signed_block(signer_, test::sample_header());
  block.signature = test::to_hex(signer_.sign(block.hash));
  EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kSignatureInvalid);
}

TEST_F(VerifyBlockTest, SignatureWithSPlusGroupOrderIsInvalid) {
  Block block = signed_block(signer_, test::sample_header());
  std::string raw = test::from_hex(block.signature);
  const std::string order =
      test::from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum =
        static_cast<unsigned char>(raw[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    raw[32 + i] = static_cast<char>(sum);
    carry = sum >> 8;
  }
  block.signature = test::to_hex(raw);
  EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kSignatureInvalid);
}

TEST_F(VerifyBlockTest, SignatureWithSmallOrderRIsInvalid) {
  Block block = signed_block(signer_, test::sample_header());
  block.signature.replace(0, 64, "01" + std::string(62, '0'));
  EXPECT_EQ(verify_block(block, std::nullopt, key_), ProblemKind::kSignatureInvalid);
}

// With the neutral element as operator key, R = [S]B would satisfy the equation for any digest.
TEST_F(VerifyBlockTest, OperatorKeyOfSmallOrderNeverVerifies) {
  const auto identity = OperatorKey::decode(test::bytes_of<32>(test::from_hex("01")));
  ASSERT_TRUE(identity);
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
