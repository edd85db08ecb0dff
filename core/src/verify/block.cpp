/*
 * Checks one block and reports the first problem found, in a fixed order: height, hash, link to
 * the previous block, signature.
 */
#include <array>

#include "orvanta/verify.h"
#include "verify/header_digest.h"
#include "verify/signature.h"

namespace orvanta {

std::optional<ProblemKind> verify_block(const Block& block,
                                        std::optional<std::string_view> expected_prev,
                                        const OperatorKey& key) {
  if (!parse_decimal(block.header.height)) return ProblemKind::kHeightGap;

  const std::optional<Digest> digest = header_digest(block.header);
  // Compared as text, so `block.hash` must be spelled exactly as `hex_encode` writes it.
  if (!digest || block.hash != hex_encode(*digest)) return ProblemKind::kHashMismatch;

  // Without an expected value the link goes unchecked.
  if (expected_prev && block.header.prev != *expected_prev) return ProblemKind::kPrevMismatch;

  // The signed message is the raw digest that `hash` decodes to, never its hex text.
  Digest message;
  std::array<std::uint8_t, 64> signature;
  if (!hex_decode_into(block.hash, message) || !hex_decode_into(block.signature, signature)) {
    return ProblemKind::kSignatureInvalid;
  }
  // The hash already matched the header, so a signature over it covers the header fields as well.
  if (!ed25519_verify_strict(signature, digest_bytes(message), key)) {
    return ProblemKind::kSignatureInvalid;
  }
  return std::nullopt;
}

}  // namespace orvanta
