/*
 * Computes a block header's digest by hashing its fields, each length-prefixed, in one fixed
 * order.
 */
#include "verify/header_digest.h"

namespace orvanta {

// Fields are hashed as text, so heights "7" and "07" give different digests. A field too long for
// its prefix stops the chain, leaving the earlier ones in `out`.
bool append_header_preimage(std::string& out, const Header& header) {
  return append_length_prefixed(out, header.v) && append_length_prefixed(out, header.ledger) &&
         append_length_prefixed(out, header.height) && append_length_prefixed(out, header.prev) &&
         append_length_prefixed(out, header.merkle_root) &&
         append_length_prefixed(out, header.tx_count) && append_length_prefixed(out, header.ts);
}

std::optional<Digest> header_digest(const Header& header) {
  std::string preimage;
  // Ordinary headers fit, so the preimage is built without a second allocation.
  preimage.reserve(256);
  if (!append_header_preimage(preimage, header)) return std::nullopt;
  return sha256_parts({preimage});
}

}  // namespace orvanta
