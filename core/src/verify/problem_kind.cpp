/*
 * Maps a block problem to a fixed text; the returned views point at string literals, so they stay
 * valid for the whole run and need no owner.
 */
#include "orvanta/verify.h"

namespace orvanta {

std::string_view problem_kind_text(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kHashMismatch:
      return "hash_mismatch";
    case ProblemKind::kPrevMismatch:
      return "prev_mismatch";
    case ProblemKind::kSignatureInvalid:
      return "signature_invalid";
    case ProblemKind::kHeightGap:
      return "height_gap";
    case ProblemKind::kMerkleMismatch:
      return "merkle_mismatch";
    case ProblemKind::kTxCountMismatch:
      return "tx_count_mismatch";
    case ProblemKind::kTxIdMismatch:
      return "tx_id_mismatch";
    case ProblemKind::kHistoryRewritten:
      return "history_rewritten";
  }
  // Reached when kind holds a value outside the listed cases.
  return "";
}

}  // namespace orvanta
