/*
 * Checks how command line arguments become options, how the text of a `--fault` becomes a Fault,
 * and that the usage text keeps up with both. The parsers return either a value or an error text,
 * so the tests first assert success and only then look inside. Accepted faults are compared as
 * whole objects with ones built by the Fault factories, which also covers the fields that the text
 * leaves out. Refused input is only checked for failing, not for the wording of its error.
 */
#include "devnet/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace devnet {
namespace {

// Takes a vector so that a test can pass a braced list. The views point at string literals, which
// outlive the call.
std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

// Pins the defaults that apply when an option is absent; changing one of them on purpose means
// changing it here too.
TEST(CommandLine, DefaultsWithoutArguments) {
  const auto cl = parse({});
  ASSERT_TRUE(cl);
  EXPECT_FALSE(cl->help);
  EXPECT_EQ(cl->options.port, 0);
  EXPECT_EQ(cl->options.ledger_length, 2500u);
  EXPECT_EQ(cl->options.growth_interval.count(), 0);
  EXPECT_EQ(cl->options.service.confirm_after_polls, 1u);
  EXPECT_TRUE(cl->options.faults.empty());
}

TEST(CommandLine, ReadsEveryOption) {
  // Mixes both spellings, the value as the next argument (`--port 8123`) and joined by an equals
  // sign (`--seed=9`). `--fault` is given twice because it adds to a list, where the other options
  // hold a single value.
  const auto cl = parse({"--port",
                         "8123",
                         "--seed=9",
                         "--length",
                         "100000",
                         "--grow-every",
                         "250",
                         "--confirm-after",
                         "3",
                         "--poll-seconds",
                         "0",
                         "--verify-url",
                         "http://127.0.0.1/v",
                         "--username",
                         "berta",
                         "--challenge-every",
                         "1",
                         "--challenge-span",
                         "4",
                         "--next-in",
                         "30",
                         "--fault",
                         "bad-hash,ledger=cold:zor,height=500",
                         "--fault",
                         "http,endpoint=stats,status=500,code=DOWN"});
  ASSERT_TRUE(cl) << cl.error();
  const Options& o = cl->options;
  EXPECT_EQ(o.port, 8123);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.ledger_length, 100000u);
  EXPECT_EQ(o.growth_interval, std::chrono::milliseconds(250));
  EXPECT_EQ(o.service.confirm_after_polls, 3u);
  EXPECT_EQ(o.service.poll_seconds, 0u);
  EXPECT_EQ(o.service.verify_url, "http://127.0.0.1/v");
  EXPECT_EQ(o.service.username, "berta");
  EXPECT_EQ(o.service.challenge_every, 1u);
  EXPECT_EQ(o.service.challenge_span, 4u);
  EXPECT_EQ(o.service.next_in_seconds, 30u);
  // Asserted rather than expected, since the lines below index the list. The faults must keep the
  // order in which they were given.
  ASSERT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.faults[0], Fault::block(FaultKind::kBadHash, "cold:zor", 500));
  // Starts from the factory's defaults and sets just the two values named in the text, so the
  // comparison also fails if the parser touches another field.
  Fault down = Fault::answer(FaultKind::kHttpStatus, Endpoint::kStats);
  down.status = 500;
  down.code = "DOWN";
  EXPECT_EQ(o.faults[1], down);
}

TEST(CommandLine, RefusesBadInput) {
  // Each row is a separate command line with one thing wrong: a port above 65535, a missing value,
  // a length of zero, a negative number, digits followed by a letter, an unknown option, a fault
  // that does not parse, and an argument that is no option at all.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--port", "70000"},     {"--port"},       {"--length", "0"},
      {"--seed", "-1"},        {"--seed", "1x"}, {"--frobnicate", "1"},
      {"--fault", "nonsense"}, {"stray"},
  };
  // No row may be empty, because `args.front()` labels the failure.
  for (const auto& args : bad) {
    EXPECT_FALSE(parse(args)) << args.front();
  }
  // Asking for help counts as a successful parse that sets a flag, so the caller can tell it from
  // an error.
  const auto help = parse({"--help"});
  ASSERT_TRUE(help) << help.error();
  EXPECT_TRUE(help->help);
}

// Pairs each text with the complete fault it must produce. A new fault kind or key should get a
// row here.
TEST(Faults, ParseEveryKindIntoItsFault) {
  struct Case {
    const char* text;
    Fault expected;
  };
  // Builds an expected answer fault: `set` receives the factory's result by reference and changes
  // only what the row's text names.
  const auto answer = [](FaultKind kind, Endpoint endpoint, auto&& set) {
    Fault f = Fault::answer(kind, endpoint);
    set(f);
    return f;
  };
  // For rows whose text gives no value beyond kind and endpoint.
  const auto as_is = [](Fault&) {};
  // The block rows use different heights, so a mixed-up value shows. One height is
  // 18446744073709551615, the largest 64-bit value, which must parse without overflowing. In the
  // poll row the endpoint's text differs from its enumerator, kPairingPoll.
  const std::vector<Case> cases = {
      {"rewrite-block,ledger=cold:zor,height=7",
       Fault::block(FaultKind::kRewriteBlock, kLedgerZor, 7)},
      {"shorten-chain,ledger=cold:zoc,height=1999",
       Fault::block(FaultKind::kShortenChain, kLedgerZoc, 1999)},
      {"bad-hash,ledger=cold:zoc,height=0", Fault::block(FaultKind::kBadHash, kLedgerZoc, 0)},
      {"bad-prev,ledger=cold:zor,height=1", Fault::block(FaultKind::kBadPrev, kLedgerZor, 1)},
      {"bad-signature,ledger=cold:zor,height=2",
       Fault::block(FaultKind::kBadSignature, kLedgerZor, 2)},
      {"height-gap,ledger=cold:zor,height=3", Fault::block(FaultKind::kHeightGap, kLedgerZor, 3)},
      {"foreign-block,ledger=cold:zor,height=4",
       Fault::block(FaultKind::kForeignBlock, kLedgerZor, 4)},
      {"merkle-mismatch,ledger=cold:zor,height=5",
       Fault::block(FaultKind::kMerkleMismatch, kLedgerZor, 5)},
      {"count-mismatch,ledger=cold:zor,height=6",
       Fault::block(FaultKind::kCountMismatch, kLedgerZor, 6)},
      {"id-mismatch,ledger=cold:zor,height=8", Fault::block(FaultKind::kIdMismatch, kLedgerZor, 8)},
      {"chunk-short-row,ledger=cold:zor,height=9",
       Fault::block(FaultKind::kChunkShortRow, kLedgerZor, 9)},
      {"chunk-malformed-row,ledger=cold:zoc,height=18446744073709551615",
       Fault::block(FaultKind::kChunkMalformedRow, kLedgerZoc,
                    std::numeric_limits<std::uint64_t>::max())},
      {"change-key,ledger=cold:zor", Fault::key(FaultKind::kChangeOperatorKey, kLedgerZor)},
      {"drop-key,ledger=cold:zoc", Fault::key(FaultKind::kDropOperatorKey, kLedgerZoc)},
      {"unreadable-key,ledger=cold:zor", Fault::key(FaultKind::kUnreadableOperatorKey, kLedgerZor)},
      // Answer faults: the endpoint defaults to any, the ledger to every ledger, and each value
      // left out keeps its default.
      {"http", Fault::answer(FaultKind::kHttpStatus, Endpoint::kAny)},
      {"http,endpoint=stats,status=500,code=DOWN", answer(FaultKind::kHttpStatus, Endpoint::kStats,
                                                          [](Fault& f) {
                                                            f.status = 500;
                                                            f.code = "DOWN";
                                                          })},
      {"slow,endpoint=page,delay-ms=1500",
       answer(FaultKind::kSlowAnswer, Endpoint::kPage,
              [](Fault& f) { f.delay = std::chrono::milliseconds(1500); })},
      {"slow,endpoint=chunk,from=2000",
       answer(FaultKind::kSlowAnswer, Endpoint::kChunk, [](Fault& f) { f.from = 2000; })},
      {"oversize,endpoint=stats,size=4194304",
       answer(FaultKind::kOversizeBody, Endpoint::kStats, [](Fault& f) { f.size = 4194304; })},
      {"truncate", Fault::answer(FaultKind::kTruncatedBody, Endpoint::kAny)},
      {"non-json,endpoint=block,ledger=cold:zoc",
       answer(FaultKind::kNonJsonBody, Endpoint::kBlock, [](Fault& f) { f.ledger = kLedgerZoc; })},
      {"reject-token,code=NODE_TOKEN_EXPIRED",
       answer(FaultKind::kRejectToken, Endpoint::kAny,
              [](Fault& f) { f.code = "NODE_TOKEN_EXPIRED"; })},
      {"reject-token,endpoint=alarm", answer(FaultKind::kRejectToken, Endpoint::kAlarm, as_is)},
      {"http,endpoint=poll,ledger=cold:zor,status=404",
       answer(FaultKind::kHttpStatus, Endpoint::kPairingPoll,
              [](Fault& f) {
                f.ledger = kLedgerZor;
                f.status = 404;
              })},
      // Keys may come in any order.
      {"bad-hash,height=5,ledger=cold:zor", Fault::block(FaultKind::kBadHash, kLedgerZor, 5)},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_fault(c.text);
    // Stops at the first text that fails to parse, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Faults on a block need both ledger and height, and faults on a key need the ledger; a ledger
// that is present but empty is refused as well. The statuses 99 and 600 lie just outside the HTTP
// range of 100 to 599. A key without an equals sign, an unknown key and a number with stray
// characters must fail rather than be ignored.
TEST(Faults, RefuseIncompleteAndMalformedOnes) {
  const std::vector<const char*> bad = {
      "bad-hash,height=5",          // no ledger
      "bad-hash,ledger=cold:zor",   // no height
      "bad-hash,ledger=,height=5",  // empty ledger
      "change-key",                 // no ledger
      "bad-hash,ledger=cold:zor,height=-1",
      "bad-hash,ledger=cold:zor,height=1x",
      "unknown-kind",
      "",
      "http,status=99",
      "http,status=600",
      "http,endpoint=nowhere",
      "http,colour=red",
      "http,status",
      "slow,delay-ms=soon",
      "oversize,size=big",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse_fault(text)) << text;
  }
}

// Guards against adding an option, kind or endpoint without documenting it. The option list is
// written out by hand, so a new option has to be added here as well.
TEST(Usage, NamesEveryOptionFaultKindAndEndpoint) {
  const std::string text = usage();
  for (const char* option : {"--port", "--seed", "--length", "--grow-every", "--confirm-after",
                             "--poll-seconds", "--verify-url", "--username", "--challenge-every",
                             "--challenge-span", "--next-in", "--fault", "--help"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // Walks the enum by number, which relies on its values running from 0 without holes. The bound
  // names the last kind checked, so it must move when a kind is added after it.
  for (int k = 0; k <= static_cast<int>(FaultKind::kRejectToken); ++k) {
    const auto name = fault_kind_name(static_cast<FaultKind>(k));
    // Ruled out first, because a lone question mark could turn up in the usage text by chance and
    // let the search below succeed.
    EXPECT_NE(name, "?");
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // The same walk over the endpoints, again with a bound that must follow the end of the enum.
  for (int e = 0; e <= static_cast<int>(Endpoint::kLogout); ++e) {
    EXPECT_NE(text.find(endpoint_name(static_cast<Endpoint>(e))), std::string::npos);
  }
}

}  // namespace
}  // namespace devnet
