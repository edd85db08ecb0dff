// verify_block, key decoding and the decimal and hex helpers on arbitrary input.
// Layout: 32 key bytes, then newline-separated v, ledger, height, prev, merkleRoot, txCount, ts,
// hash, signature and an optional expected previous hash. A hash field "=" is replaced by the
// true digest so that the later tests are reached.
#include <sodium.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/verify.h"

namespace {

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG and the fuzzer
// sees a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// Strict point decoding built from libsodium's lenient decoder plus the canonical rules.
bool oracle_decodes(const std::uint8_t* s) {
  // p is 2^255 - 19, in little-endian bytes ed, thirty times ff, 7f. With the sign bit masked off,
  // y reaches p only if all the upper bytes are at their maximum and the lowest is at least ed; ec
  // there gives p - 1, which passes.
  bool y_below_p = (s[31] & 0x7f) != 0x7f || s[0] < 0xed;
  for (int i = 1; i < 31 && !y_below_p; ++i) y_below_p = s[i] != 0xff;
  if (!y_below_p) return false;
  unsigned char sum[32];
  // The sum is thrown away; the addition serves only because it fails when s is not a point on the
  // curve, while still accepting points of small order.
  if (crypto_core_ed25519_add(sum, s, s) != 0) return false;
  bool y_is_one = s[0] == 1;
  bool y_is_minus_one = s[0] == 0xec && (s[31] & 0x7f) == 0x7f;
  for (int i = 1; i < 31; ++i) {
    y_is_one = y_is_one && s[i] == 0;
    y_is_minus_one = y_is_minus_one && s[i] == 0xff;
  }
  y_is_one = y_is_one && (s[31] & 0x7f) == 0;
  // At y = 1 and y = -1 the x coordinate is 0, which has no negative, so a set sign bit there is a
  // second spelling of the same point and is refused.
  return !((s[31] & 0x80) && (y_is_one || y_is_minus_one));
}

// One leading plus is allowed: "+7" gives 7, while "", "+", "++7" and "-7" give nothing.
std::optional<std::uint64_t> reference_decimal(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '-' || t[0] == '+') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Refuses values above 2^64 - 1 and trailing characters, as in "12x".
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  check(ready);
  if (size < 32) return 0;

  const auto key = orvanta::OperatorKey::decode(std::span<const std::uint8_t>(data, 32));
  check(key.has_value() == oracle_decodes(data));

  const std::string_view text(reinterpret_cast<const char*>(data + 32), size - 32);
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() < 10) {
    const std::size_t nl = text.find('\n', start);
    fields.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Missing trailing fields become empty; text after a tenth field's newline is ignored.
  fields.resize(10);

  for (const auto& f : fields) {
    check(orvanta::parse_decimal(f) == reference_decimal(f));
    if (auto bytes = orvanta::hex_decode(f)) {
      check(orvanta::hex_encode(*bytes).size() == f.size());
      // Compares bytes, not text, so the letter case of the input does not matter.
      check(orvanta::hex_decode(orvanta::hex_encode(*bytes)) == bytes);
    }
  }

  orvanta::Block block;
  block.header = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
  std::string preimage;
  for (const std::string* f :
       {&block.header.v, &block.header.ledger, &block.header.height, &block.header.prev,
        &block.header.merkle_root, &block.header.tx_count, &block.header.ts}) {
    check(orvanta::append_length_prefixed(preimage, *f));
  }
  const std::string digest_hex = orvanta::hex_encode(orvanta::sha256_parts({preimage}));
  block.hash = fields[7] == "=" ? digest_hex : fields[7];
  block.signature = fields[8];
  const std::optional<std::string_view> expected_prev =
      fields[9].empty() ? std::nullopt : std::optional<std::string_view>(fields[9]);

  // Lets verify_block run even when the input's key does not decode.
  static const orvanta::OperatorKey fallback = [] {
    std::uint8_t base[32];
    base[0] = 0x58;
    for (int i = 1; i < 32; ++i) base[i] = 0x66;
    return *orvanta::OperatorKey::decode(base);
  }();
  const auto result = orvanta::verify_block(block, expected_prev, key ? *key : fallback);

  // The order of the tests, seen from outside.
  if (!orvanta::parse_decimal(block.header.height)) {
    // Height comes first: a block with height "x" and a wrong hash must report kHeightGap.
    check(result == orvanta::ProblemKind::kHeightGap);
  } else if (block.hash != digest_hex) {
    check(result == orvanta::ProblemKind::kHashMismatch);
  } else if (expected_prev && block.header.prev != *expected_prev) {
    check(result == orvanta::ProblemKind::kPrevMismatch);
  } else {
    // The signature's validity is not recomputed here, so both outcomes pass.
    check(!result || result == orvanta::ProblemKind::kSignatureInvalid);
  }
  return 0;
}
