/*
 * Builds the register's answers (head, pages of blocks, single blocks, CSV chunks) from the
 * generated ledgers and works the caller's list of faults into them. A request finds its ledger,
 * takes the visible head from served_head, loads the plain blocks and lets fault_at choose at most
 * one fault per block for the view in question. Faults change copies made for the answer, so the
 * same request without faults shows the plain chain again.
 */
#include "register_view.h"

#include <algorithm>

#include "devnet/encoding.h"
#include "json_text.h"
#include "transaction_generator.h"

namespace devnet {
namespace {

// Where a block is shown; a block fault only applies in the views where it means something.
enum class View { kStats, kPage, kChunk, kSingle };

// The frame lines are well formed, but '*' is not a base64 character, so a reader gets as far as
// the body and fails there.
constexpr const char* kUnreadablePem =
    "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA*kein*base64*\n-----END PUBLIC KEY-----\n";

// Faults in the header, hash or signature show in each view. Transaction faults need the
// transaction list, which only the single block has, and the row faults need CSV. A height gap is
// left out of the stats, which have to name some head.
bool applies(FaultKind kind, View view) {
  switch (kind) {
    case FaultKind::kRewriteBlock:
    case FaultKind::kBadHash:
    case FaultKind::kBadPrev:
    case FaultKind::kBadSignature:
      return true;
    case FaultKind::kHeightGap:
      return view != View::kStats;
    case FaultKind::kForeignBlock:
      return view == View::kPage;
    case FaultKind::kMerkleMismatch:
    case FaultKind::kCountMismatch:
    case FaultKind::kIdMismatch:
      return view == View::kSingle;
    case FaultKind::kChunkShortRow:
    case FaultKind::kChunkMalformedRow:
      return view == View::kChunk;
    default:
      return false;
  }
}

// The block faults of one ledger, taken once per answer so that the per-block test is a short
// scan.
std::vector<const Fault*> block_faults_of(std::span<const Fault> faults, std::string_view ledger) {
  // The pointers lead into the caller's fault list, which must outlive the result. kShortenChain
  // is left out because served_head deals with it.
  std::vector<const Fault*> out;
  for (const Fault& f : faults) {
    if (is_block_fault(f.kind) && f.kind != FaultKind::kShortenChain && f.ledger == ledger) {
      out.push_back(&f);
    }
  }
  return out;
}

// The first match in list order wins, so two faults on one block do not add up in a view. A fault
// that does not apply to the view is passed over and does not hide a later one that does.
const Fault* fault_at(const std::vector<const Fault*>& faults, std::uint64_t height, View view) {
  for (const Fault* f : faults) {
    if (f->height == height && applies(f->kind, view)) return f;
  }
  return nullptr;
}

// Fills `b` from a stored row, reusing the capacity of its strings.
void fill_block(Block& b, const Ledger& ledger, const BlockRow& row, const Signature& sig) {
  // Each field is set anew, so nothing of a fault applied to the previous row remains in a reused
  // `b`.
  b.header.v = "1";
  b.header.ledger = ledger.id();
  b.header.height = std::to_string(row.height);
  b.header.prev.clear();
  append_hex(b.header.prev, as_bytes(row.prev));
  b.header.merkle_root.clear();
  append_hex(b.header.merkle_root, as_bytes(row.merkle_root));
  b.header.tx_count = std::to_string(row.tx_count);
  b.header.ts = ledger.ts_of(row.height);
  b.hash.clear();
  append_hex(b.hash, as_bytes(row.hash));
  b.signature.clear();
  append_hex(b.signature, as_bytes(sig));
}

std::string bad_prev_of(std::uint64_t height) {
  return to_hex(sha256("orvanta-devnet|bad prev|" + std::to_string(height)));
}

// The block as a header-level fault changes it. `b` holds the plain block on entry. Returns
// false when the fault leaves the block out.
std::expected<bool, std::string> apply_header_fault(const Fault& f, Block& b, const Ledger& ledger,
                                                    const std::vector<std::unique_ptr<Ledger>>& all,
                                                    std::uint64_t height) {
  switch (f.kind) {
    case FaultKind::kRewriteBlock: {
      // The height must lie within the chain, since the optional is dereferenced untested; the
      // callers pass heights up to the served head.
      auto sealed = ledger.seal(*ledger.rewritten_header(height));
      if (!sealed) return std::unexpected(sealed.error());
      b = std::move(*sealed);
      return true;
    }
    case FaultKind::kBadHash:
      // Swaps the last hex digit for a different one in either case: '0' becomes '1', anything
      // else '0'. The header stays as it was, so it no longer fits the hash.
      b.hash.back() = b.hash.back() == '0' ? '1' : '0';
      return true;
    case FaultKind::kBadPrev: {
      // The changed header is sealed again, so the fault lies in the link to the previous block
      // and not in a stale hash or signature.
      Header h = b.header;
      h.prev = bad_prev_of(height);
      auto sealed = ledger.seal(h);
      if (!sealed) return std::unexpected(sealed.error());
      b = std::move(*sealed);
      return true;
    }
    case FaultKind::kBadSignature:
      b.signature[1] = b.signature[1] == '0' ? '1' : '0';
      return true;
    case FaultKind::kHeightGap:
      return false;
    case FaultKind::kForeignBlock:
      for (const auto& other : all) {
        // The first other ledger supplies the block. If it has none at this height, or there is no
        // other ledger, the block is left out.
        if (other.get() == &ledger) continue;
        auto foreign = other->block(height);
        if (!foreign) return false;
        b = std::move(*foreign);
        return true;
      }
      return false;
    default:
      return true;  // content and chunk-row faults leave the block itself alone
  }
}

// A transaction that belongs to no block, for content faults on a block without transactions.
Transaction extra_transaction(const Ledger& ledger, std::uint64_t height, std::uint64_t position) {
  Transaction tx{.position = position,
                 .v = "1",
                 .type = "transfer",
                 .ledger = ledger.id(),
                 .from = "devnet-extra",
                 .to = "devnet-extra",
                 .amount = "1.00",
                 .nonce = std::to_string(height),
                 .ts = ledger.ts_of(height),
                 .memo = "extra"};
  // The id is the hash of the encoded fields, so they must all be set before this line.
  tx.id = to_hex(sha256(transaction_encoding(tx)));
  return tx;
}

void apply_content_fault(FaultKind kind, std::vector<Transaction>& txs, const Ledger& ledger,
                         std::uint64_t height) {
  switch (kind) {
    case FaultKind::kMerkleMismatch:
      // Still encodable and with a matching id, so only the root can tell.
      if (txs.empty()) {
        txs.push_back(extra_transaction(ledger, height, 0));
      } else {
        // The memo changes first and the id is computed from the result; the other way round the
        // id would no longer match.
        txs.front().memo += "!";
        txs.front().id = to_hex(sha256(transaction_encoding(txs.front())));
      }
      break;
    case FaultKind::kCountMismatch:
      // The header's tx_count stays, so the list is one longer than it says. After three
      // transactions the new one gets position 3.
      txs.push_back(extra_transaction(ledger, height, txs.size()));
      break;
    case FaultKind::kIdMismatch:
      if (txs.empty()) txs.push_back(extra_transaction(ledger, height, 0));
      // Changes the last digit of the id and leaves the content alone, so the id no longer equals
      // the hash of the transaction.
      txs.front().id.back() = txs.front().id.back() == '0' ? '1' : '0';
      break;
    default:
      break;
  }
}

// Writes eight columns without a line end. chunk relies on the signature coming last when it
// shortens a row, and adds the line end itself.
void append_chunk_row(std::string& out, const Block& b) {
  const Header& h = b.header;
  out += h.height;
  out += ',';
  out += h.v;
  out += ',';
  out += h.prev;
  out += ',';
  out += h.merkle_root;
  out += ',';
  out += h.tx_count;
  out += ',';
  out += h.ts;
  out += ',';
  out += b.hash;
  out += ',';
  out += b.signature;
}

Answer json_answer(std::string body) {
  Answer a;
  a.body = std::move(body);
  return a;
}

Answer internal_error(const std::string& what) { return error_answer(500, "DEVNET_ERROR", what); }

}  // namespace

Answer error_answer(int status, std::string_view code, std::string_view message) {
  Answer a;
  a.status = status;
  a.body = "{\"code\":";
  append_json_string(a.body, code);
  a.body += ",\"message\":";
  append_json_string(a.body, message);
  a.body += '}';
  return a;
}

const Ledger* RegisterView::find(std::string_view ledger_id) const {
  for (const auto& l : ledgers_) {
    if (l->id() == ledger_id) return l.get();
  }
  return nullptr;
}

// Converts each id and compares, rather than turning dashes back into colons, because a dash in
// the request may have been a dash in the id. An id "a:b" is found as "a-b".
const Ledger* RegisterView::find_dashed(std::string_view dashed) const {
  for (const auto& l : ledgers_) {
    std::string d = l->id();
    std::replace(d.begin(), d.end(), ':', '-');
    if (d == dashed) return l.get();
  }
  return nullptr;
}

// The last height the register admits to; nullopt means an unknown ledger, so callers that have
// found the ledger may dereference the result.
std::optional<std::uint64_t> RegisterView::served_head(std::span<const Fault> faults,
                                                       std::string_view ledger_id) const {
  const Ledger* ledger = find(ledger_id);
  if (ledger == nullptr) return std::nullopt;
  std::uint64_t head = ledger->length() - 1;
  for (const Fault& f : faults) {
    if (f.kind == FaultKind::kShortenChain && f.ledger == ledger_id) {
      // With blocks 0 to 99, shortening to 40 gives 40, while 200 changes nothing. Only the first
      // such fault for the ledger counts.
      head = std::min(head, f.height);
      break;
    }
  }
  return head;
}

// Gives the block as a page would show it. An empty optional means that no block is visible there
// (unknown ledger, above the head or left out by a fault); the error string is for a failure while
// building it.
std::expected<std::optional<Block>, std::string> RegisterView::served_block(
    std::span<const Fault> faults, std::string_view ledger_id, std::uint64_t height) const {
  const Ledger* ledger = find(ledger_id);
  const auto head = served_head(faults, ledger_id);
  if (ledger == nullptr || !head || height > *head) return std::optional<Block>();
  auto b = ledger->block(height);
  if (!b) return std::unexpected(b.error());
  const auto own = block_faults_of(faults, ledger_id);
  if (const Fault* f = fault_at(own, height, View::kPage)) {
    auto kept = apply_header_fault(*f, *b, *ledger, ledgers_, height);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::optional<Block>();
  }
  return std::optional<Block>(std::move(*b));
}

Answer RegisterView::stats(std::span<const Fault> faults, std::string_view ledger_id) const {
  const Ledger* ledger = find(ledger_id);
  if (ledger == nullptr) return error_answer(404, "LEDGER_UNKNOWN", "unknown ledger");
  const std::uint64_t head = *served_head(faults, ledger_id);

  auto b = ledger->block(head);
  if (!b) return internal_error(b.error());
  const auto own = block_faults_of(faults, ledger_id);
  if (const Fault* f = fault_at(own, head, View::kStats)) {
    auto kept = apply_header_fault(*f, *b, *ledger, ledgers_, head);
    // The value of *kept needs no test: the faults that leave a block out do not apply to
    // View::kStats.
    if (!kept) return internal_error(kept.error());
  }

  const std::string* pem = &ledger->operator_key_pem();
  // Kept in a local because `pem` may point to it until the body is written.
  const std::string unreadable = kUnreadablePem;
  for (const Fault& f : faults) {
    if (!is_key_fault(f.kind) || f.ledger != ledger_id) continue;
    if (f.kind == FaultKind::kChangeOperatorKey) pem = &ledger->changed_operator_key_pem();
    if (f.kind == FaultKind::kDropOperatorKey) pem = nullptr;
    if (f.kind == FaultKind::kUnreadableOperatorKey) pem = &unreadable;
    // The first key fault for this ledger decides; later ones are ignored.
    break;
  }

  std::string body = "{\"hoehe\":" + std::to_string(head) + ",\"kopf\":";
  append_json_string(body, b->hash);
  if (pem != nullptr) {
    body += ",\"operatorPublicKey\":";
    append_json_string(body, *pem);
  }
  body += '}';
  return json_answer(std::move(body));
}

Answer RegisterView::page(std::span<const Fault> faults, std::string_view ledger_id,
                          std::uint64_t from, std::uint64_t limit) const {
  const Ledger* ledger = find(ledger_id);
  if (ledger == nullptr) return error_answer(404, "LEDGER_UNKNOWN", "unknown ledger");
  const std::uint64_t head = *served_head(faults, ledger_id);
  // Testing from > head first keeps the unsigned head - from + 1 from wrapping. With head 99, from
  // 95 and limit 10, five blocks remain. A start above the head gives an empty list, not an error.
  const std::uint64_t count = from > head ? 0 : std::min({limit, kMaxPageSize, head - from + 1});
  std::string body = "{\"blocks\":[";
  if (count > 0) {
    const auto rows = ledger->rows(from, count);
    const auto sigs = ledger->signatures(from, count);
    if (!sigs) return internal_error(sigs.error());
    const auto own = block_faults_of(faults, ledger_id);
    body.reserve(body.size() + rows.size() * 520);
    Block b;
    bool first = true;
    for (std::size_t i = 0; i < rows.size() && i < sigs->size(); ++i) {
      fill_block(b, *ledger, rows[i], (*sigs)[i]);
      if (const Fault* f = fault_at(own, rows[i].height, View::kPage)) {
        auto kept = apply_header_fault(*f, b, *ledger, ledgers_, rows[i].height);
        if (!kept) return internal_error(kept.error());
        if (!*kept) continue;
      }
      // A flag rather than i > 0, because a fault may leave out the first row and the list must
      // not begin with a comma.
      if (!first) body += ',';
      first = false;
      append_block_json(body, b);
    }
  }
  body += "]}";
  return json_answer(std::move(body));
}

Answer RegisterView::block(std::span<const Fault> faults, std::string_view ledger_id,
                           std::uint64_t height) const {
  const Ledger* ledger = find(ledger_id);
  if (ledger == nullptr) return error_answer(404, "LEDGER_UNKNOWN", "unknown ledger");
  const std::uint64_t head = *served_head(faults, ledger_id);
  if (height > head) return error_answer(404, "BLOCK_UNKNOWN", "no block at this height");

  auto b = ledger->block(height);
  if (!b) return internal_error(b.error());
  auto txs = *ledger->transactions(height);
  const auto own = block_faults_of(faults, ledger_id);
  if (const Fault* f = fault_at(own, height, View::kSingle)) {
    // The rewritten header goes with its own transactions; with the original list the block would
    // contradict itself.
    if (f->kind == FaultKind::kRewriteBlock) txs = *ledger->rewritten_transactions(height);
    auto kept = apply_header_fault(*f, *b, *ledger, ledgers_, height);
    if (!kept) return internal_error(kept.error());
    if (!*kept) return error_answer(404, "BLOCK_UNKNOWN", "no block at this height");
    // Does nothing for header faults, which end up in its default case.
    apply_content_fault(f->kind, txs, *ledger, height);
  }

  // The register lists transactions in an order of its own; `position` gives the order that
  // the root commits to.
  if (!txs.empty()) {
    // Comes after the faults, which use front() and size() in the ledger's order. With five
    // transactions at height 7 the list starts at index 2. An empty list is skipped, as the
    // remainder would divide by zero.
    std::rotate(txs.begin(), txs.begin() + static_cast<std::ptrdiff_t>(height % txs.size()),
                txs.end());
  }
  std::string tx_json = "[";
  for (std::size_t i = 0; i < txs.size(); ++i) {
    if (i > 0) tx_json += ',';
    append_transaction_json(tx_json, txs[i]);
  }
  tx_json += ']';
  std::string body;
  append_block_json(body, *b, tx_json);
  return json_answer(std::move(body));
}

Answer RegisterView::chunk(std::span<const Fault> faults, std::string_view dashed_ledger,
                           std::uint64_t number) const {
  const Ledger* ledger = find_dashed(dashed_ledger);
  Answer not_found;
  not_found.status = 404;
  not_found.content_type = "text/plain";
  not_found.body = "not found";
  // The limit on number keeps first + kChunkRows - 1 from overflowing, which could otherwise make
  // a huge chunk number look like an existing one.
  if (ledger == nullptr || number > UINT64_MAX / kChunkRows - 1) return not_found;
  const std::uint64_t head = *served_head(faults, ledger->id());
  const std::uint64_t first = number * kChunkRows;
  // If a chunk had 1000 rows and the head were 2500, chunks 0 and 1 would exist and chunk 2 would
  // be a 404. A shortened chain hides chunks in the same way.
  if (first + kChunkRows - 1 > head) return not_found;  // only complete chunks exist

  const auto rows = ledger->rows(first, kChunkRows);
  const auto sigs = ledger->signatures(first, kChunkRows);
  if (!sigs) return internal_error(sigs.error());
  const auto own = block_faults_of(faults, ledger->id());

  Answer a;
  a.content_type = "text/csv";
  std::string& body = a.body;
  body.reserve(64 + rows.size() * 360);
  body += kChunkTitle;
  body += '\n';
  Block b;
  for (std::size_t i = 0; i < rows.size() && i < sigs->size(); ++i) {
    fill_block(b, *ledger, rows[i], (*sigs)[i]);
    const Fault* f = fault_at(own, rows[i].height, View::kChunk);
    if (f != nullptr) {
      auto kept = apply_header_fault(*f, b, *ledger, ledgers_, rows[i].height);
      if (!kept) return internal_error(kept.error());
      // The row is dropped without a blank line, so the chunk has one line fewer and the heights
      // jump.
      if (!*kept) continue;
    }
    if (f != nullptr && f->kind == FaultKind::kChunkMalformedRow) {
      // Replaces the whole row with text that has no comma and so cannot be split into the
      // expected columns.
      body += "kaputt;keine;spalten";
    } else {
      append_chunk_row(body, b);
      if (f != nullptr && f->kind == FaultKind::kChunkShortRow) {
        // Cuts at the last comma, which removes the signature and leaves seven columns. It must
        // run before the line end is added and right after the row, so that the comma found
        // belongs to this row.
        body.resize(body.rfind(','));
      }
    }
    body += '\n';
  }
  return a;
}

}  // namespace devnet
