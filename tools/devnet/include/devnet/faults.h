// Faults the simulated network can be told to show, from tests (add them to a Devnet at any
// time) or from the command line (their text form, `parse_fault`).
//
// Block faults name a ledger and a height and change what the register serves for that block;
// answer faults name an endpoint (and for the register endpoints optionally a ledger) and
// change how the answer goes out. Several faults may be active at once; for one block the first
// added block fault that applies wins, for one answer the first answer fault that applies wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace devnet {

enum class FaultKind {
  // Block faults (ledger, height).
  kRewriteBlock,       // another block at the height, same prev, other transactions, validly signed
  kShortenChain,       // the register's head becomes `height`; blocks above it are not served
  kBadHash,            // the block's `hash` is not the digest of its header
  kBadPrev,            // `prev` names another hash; hash and signature are made over that header
  kBadSignature,       // the signature does not verify
  kHeightGap,          // the block is left out of pages and chunks and its single read gives 404
  kForeignBlock,       // in pages, the block is replaced by the other ledger's block of that height
  kMerkleMismatch,     // the single-block read serves transactions whose root differs
  kCountMismatch,      // the single-block read serves one transaction more than `txCount`
  kIdMismatch,         // the single-block read serves a transaction whose `id` is wrong
  kChunkShortRow,      // in its chunk, the block's row lacks the last column
  kChunkMalformedRow,  // in its chunk, the block's row is a text without commas
  // Operator key faults (ledger).
  kChangeOperatorKey,      // statistics carry another valid key; the blocks stay as they are
  kDropOperatorKey,        // statistics carry no `operatorPublicKey`
  kUnreadableOperatorKey,  // statistics carry a PEM text that does not decode to a key
  // Answer faults (endpoint, optional ledger).
  kHttpStatus,     // answer `status`; body {"code": code} when `code` is set, else plain text
  kSlowAnswer,     // answer after `delay`
  kOversizeBody,   // the normal JSON answer padded with trailing blanks to `size` bytes
  kTruncatedBody,  // Content-Length of the whole answer, connection closed after half of it
  kNonJsonBody,    // status 200 with an HTML text
  kRejectToken,    // node requests with a token answered 401 with `code`
};

enum class Endpoint {
  kAny,
  kStats,
  kPage,
  kBlock,
  kChunk,
  kPairingStart,
  kPairingPoll,
  kMe,
  kCheck,
  kChallenge,
  kAlarm,
  kLogout,
};

struct Fault {
  FaultKind kind = FaultKind::kHttpStatus;
  std::string ledger{};                // block and key faults: required; answer faults: empty = any
  std::uint64_t height = 0;            // block faults; kShortenChain: the new head height
  Endpoint endpoint = Endpoint::kAny;  // answer faults
  int status = 503;                    // kHttpStatus
  std::string code{};  // kHttpStatus: error code in the body; kRejectToken: default below
  std::chrono::milliseconds delay{25000};  // kSlowAnswer: past the node's 20 s request time-out
  std::size_t size = 4194305;              // kOversizeBody: one byte over the node's limit
  // Answer faults on pages and chunks: only the read that begins at this height (a page's `from`,
  // a chunk's first height); none: every read of the endpoint.
  std::optional<std::uint64_t> from{};

  static Fault block(FaultKind kind, std::string ledger, std::uint64_t height) {
    return Fault{.kind = kind, .ledger = std::move(ledger), .height = height};
  }
  static Fault key(FaultKind kind, std::string ledger) {
    return Fault{.kind = kind, .ledger = std::move(ledger)};
  }
  static Fault answer(FaultKind kind, Endpoint endpoint) {
    return Fault{.kind = kind, .endpoint = endpoint};
  }
  friend bool operator==(const Fault&, const Fault&) = default;
};

inline constexpr const char* kDefaultRejectCode = "NODE_TOKEN_INVALID";

using FaultId = std::uint64_t;

bool is_block_fault(FaultKind kind);
bool is_key_fault(FaultKind kind);
bool is_answer_fault(FaultKind kind);

std::string_view fault_kind_name(FaultKind kind);
std::string_view endpoint_name(Endpoint endpoint);

// Reads the command-line form: a kind name, then comma-separated key=value pairs, e.g.
// "bad-hash,ledger=cold:zor,height=500", "http,endpoint=stats,status=503",
// "slow,endpoint=page,delay-ms=1500". Keys: ledger, height, endpoint, status, code, delay-ms,
// size, from. Block and key faults need a ledger; block faults a height.
std::expected<Fault, std::string> parse_fault(std::string_view text);

// The help text listing every kind and endpoint name.
std::string fault_help();

}  // namespace devnet
