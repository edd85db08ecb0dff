/*
 * Pins the integer value and the text of eight ProblemKind enumerators, so that renumbering or
 * rewording any one of them fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvanta/verify.h"

namespace orvanta {
namespace {

TEST(ProblemKind, CodesAndTextsAreFixed) {
  struct Case {
    ProblemKind kind;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ProblemKind::kHashMismatch, 0, "hash_mismatch"},
      {ProblemKind::kPrevMismatch, 1, "prev_mismatch"},
      {ProblemKind::kSignatureInvalid, 2, "signature_invalid"},
      {ProblemKind::kHeightGap, 3, "height_gap"},
      {ProblemKind::kMerkleMismatch, 4, "merkle_mismatch"},
      {ProblemKind::kTxCountMismatch, 5, "tx_count_mismatch"},
      {ProblemKind::kTxIdMismatch, 6, "tx_id_mismatch"},
      {ProblemKind::kHistoryRewritten, 7, "history_rewritten"},
  };
  for (const auto& c : cases) {
    // The text is streamed in because two unequal integers alone would not show which row failed.
    EXPECT_EQ(static_cast<int>(c.kind), c.code) << c.text;
    EXPECT_EQ(problem_kind_text(c.kind), c.text);
  }
}

}  // namespace
}  // namespace orvanta
