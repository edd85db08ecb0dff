/*
 * Parses the text form of a fault, such as "http,endpoint=page,status=500", into a Fault, and
 * gives kinds and endpoints their names back. Two constant tables link enumerators to texts; the
 * parser, the name lookups and the help text all read them, so a new row reaches each. parse_fault
 * takes the kind first, then key=value pairs in any order, and last checks that the ledger and
 * height the kind needs were given. Errors come back as text in place of a Fault.
 */
#include "devnet/faults.h"

#include <array>
#include <charconv>
#include <utility>

namespace devnet {
namespace {

struct KindName {
  FaultKind kind;
  const char* name;
  const char* help;
};

// The size must grow with the list: too many rows do not compile, while too few leave a row with a
// null name, which parse_fault would compare against.
constexpr std::array<KindName, 21> kKinds = {{
    {FaultKind::kRewriteBlock, "rewrite-block", "another validly signed block at the height"},
    {FaultKind::kShortenChain, "shorten-chain", "the register's head becomes the height"},
    {FaultKind::kBadHash, "bad-hash", "the block's hash is not its header digest"},
    {FaultKind::kBadPrev, "bad-prev", "prev names another hash (block otherwise valid)"},
    {FaultKind::kBadSignature, "bad-signature", "the block's signature does not verify"},
    {FaultKind::kHeightGap, "height-gap", "the block is missing from pages and chunks"},
    {FaultKind::kForeignBlock, "foreign-block", "pages carry the other ledger's block instead"},
    {FaultKind::kMerkleMismatch, "merkle-mismatch", "single read: transactions off the root"},
    {FaultKind::kCountMismatch, "count-mismatch", "single read: one transaction too many"},
    {FaultKind::kIdMismatch, "id-mismatch", "single read: a transaction id is wrong"},
    {FaultKind::kChunkShortRow, "chunk-short-row", "the block's chunk row has 7 columns"},
    {FaultKind::kChunkMalformedRow, "chunk-malformed-row", "the block's chunk row is no CSV"},
    {FaultKind::kChangeOperatorKey, "change-key", "statistics carry another valid key"},
    {FaultKind::kDropOperatorKey, "drop-key", "statistics carry no operator key"},
    {FaultKind::kUnreadableOperatorKey, "unreadable-key", "statistics carry an undecodable key"},
    {FaultKind::kHttpStatus, "http", "answer with status (default 503), optional code"},
    {FaultKind::kSlowAnswer, "slow", "answer after delay-ms (default 25000)"},
    {FaultKind::kOversizeBody, "oversize", "JSON padded to size bytes (default 4194305)"},
    {FaultKind::kTruncatedBody, "truncate", "connection cut after half the body"},
    {FaultKind::kNonJsonBody, "non-json", "status 200 with an HTML body"},
    {FaultKind::kRejectToken, "reject-token", "token requests get 401 with code"},
}};

constexpr std::array<std::pair<Endpoint, const char*>, 12> kEndpoints = {{
    {Endpoint::kAny, "any"},
    {Endpoint::kStats, "stats"},
    {Endpoint::kPage, "page"},
    {Endpoint::kBlock, "block"},
    {Endpoint::kChunk, "chunk"},
    {Endpoint::kPairingStart, "pairing"},
    {Endpoint::kPairingPoll, "poll"},
    {Endpoint::kMe, "me"},
    {Endpoint::kCheck, "check"},
    {Endpoint::kChallenge, "challenge"},
    {Endpoint::kAlarm, "alarm"},
    {Endpoint::kLogout, "logout"},
}};

// Takes the whole text or nothing: from_chars stops at the first character it cannot use, so "12x"
// leaves end before the x and is refused. A leading plus or space is refused too, as is a value
// too large for T, or a minus sign when T is unsigned.
template <typename T>
std::expected<T, std::string> parse_number(std::string_view key, std::string_view value) {
  T out{};
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
    return std::unexpected("fault: " + std::string(key) +
                           " is not a number: " + std::string(value));
  }
  return out;
}

}  // namespace

// Compares by enumerator order, so the block kinds have to be declared no later than
// kChunkMalformedRow and the others after it. Kinds counted here need both ledger and height in
// parse_fault.
bool is_block_fault(FaultKind kind) { return kind <= FaultKind::kChunkMalformedRow; }

bool is_key_fault(FaultKind kind) {
  return kind == FaultKind::kChangeOperatorKey || kind == FaultKind::kDropOperatorKey ||
         kind == FaultKind::kUnreadableOperatorKey;
}

// Also rests on declaration order: a kind added at the end of the enum counts as an answer fault.
bool is_answer_fault(FaultKind kind) { return kind >= FaultKind::kHttpStatus; }

std::string_view fault_kind_name(FaultKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

std::string_view endpoint_name(Endpoint endpoint) {
  for (const auto& [e, name] : kEndpoints) {
    if (e == endpoint) return name;
  }
  return "?";
}

std::expected<Fault, std::string> parse_fault(std::string_view text) {
  const std::size_t comma = text.find(',');
  // Without a comma, find gives npos and substr(0, npos) takes the whole text as the kind.
  const std::string_view kind_name = text.substr(0, comma);
  const KindName* kind = nullptr;
  for (const auto& k : kKinds) {
    if (kind_name == k.name) kind = &k;
  }
  if (kind == nullptr) return std::unexpected("fault: unknown kind: " + std::string(kind_name));

  Fault fault{.kind = kind->kind};
  bool has_ledger = false;
  bool has_height = false;
  std::string_view rest = comma == std::string_view::npos ? "" : text.substr(comma + 1);
  // Each round cuts one pair off the front. A trailing comma leaves rest empty and ends the loop,
  // whereas two commas in a row give an empty pair, which is refused for lack of '='.
  while (!rest.empty()) {
    const std::size_t next = rest.find(',');
    const std::string_view pair = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected("fault: expected key=value: " + std::string(pair));
    }
    // The split is at the first '=', so a value may hold further ones, but never a comma.
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    if (key == "ledger") {
      fault.ledger = value;
      // An empty value does not count, and a repeated key overrides the earlier one:
      // "ledger=a,ledger=" ends as if no ledger had been given.
      has_ledger = !value.empty();
    } else if (key == "height") {
      auto n = parse_number<std::uint64_t>(key, value);
      if (!n) return std::unexpected(n.error());
      fault.height = *n;
      // A flag rather than a test of the number, since height=0 counts as a given height.
      has_height = true;
    } else if (key == "endpoint") {
      bool found = false;
      for (const auto& [e, name] : kEndpoints) {
        if (value == name) {
          fault.endpoint = e;
          found = true;
        }
      }
      if (!found) return std::unexpected("fault: unknown endpoint: " + std::string(value));
    } else if (key == "status") {
      auto n = parse_number<int>(key, value);
      if (!n) return std::unexpected(n.error());
      if (*n < 100 || *n > 599) return std::unexpected("fault: status out of range");
      fault.status = *n;
    } else if (key == "code") {
      fault.code = value;
    } else if (key == "delay-ms") {
      auto n = parse_number<std::int64_t>(key, value);
      if (!n) return std::unexpected(n.error());
      fault.delay = std::chrono::milliseconds(*n);
    } else if (key == "from") {
      auto n = parse_number<std::uint64_t>(key, value);
      if (!n) return std::unexpected(n.error());
      fault.from = *n;
    } else if (key == "size") {
      auto n = parse_number<std::size_t>(key, value);
      if (!n) return std::unexpected(n.error());
      fault.size = *n;
    } else {
      return std::unexpected("fault: unknown key: " + std::string(key));
    }
  }
  // Checked after the loop because ledger and height may stand anywhere among the pairs.
  if ((is_block_fault(fault.kind) || is_key_fault(fault.kind)) && !has_ledger) {
    return std::unexpected("fault: " + std::string(kind_name) + " needs ledger=");
  }
  if (is_block_fault(fault.kind) && !has_height) {
    return std::unexpected("fault: " + std::string(kind_name) + " needs height=");
  }
  return fault;
}

std::string fault_help() {
  std::string out = "Fault kinds:\n";
  for (const auto& k : kKinds) {
    std::string name = k.name;
    // Pads to a 22-character column, but resize would also cut a longer name. The longest one,
    // chunk-malformed-row, has 19 characters.
    name.resize(22, ' ');
    out += "  " + name + k.help + "\n";
  }
  out += "Endpoints:";
  for (const auto& [e, name] : kEndpoints) {
    out += " ";
    out += name;
  }
  out += "\n";
  return out;
}

}  // namespace devnet
