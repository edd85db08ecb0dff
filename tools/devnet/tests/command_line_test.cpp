#include "devnet/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace devnet {
namespace {

std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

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
  ASSERT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.faults[0], Fault::block(FaultKind::kBadHash, "cold:zor", 500));
  EXPECT_EQ(o.faults[1].kind, FaultKind::kHttpStatus);
  EXPECT_EQ(o.faults[1].endpoint, Endpoint::kStats);
  EXPECT_EQ(o.faults[1].status, 500);
  EXPECT_EQ(o.faults[1].code, "DOWN");
}

TEST(CommandLine, RefusesBadInput) {
  const std::vector<std::vector<std::string_view>> bad = {
      {"--port", "70000"},     {"--port"},       {"--length", "0"},
      {"--seed", "-1"},        {"--seed", "1x"}, {"--frobnicate", "1"},
      {"--fault", "nonsense"}, {"stray"},
  };
  for (const auto& args : bad) {
    EXPECT_FALSE(parse(args)) << args.front();
  }
  EXPECT_TRUE(parse({"--help"})->help);
}

TEST(Faults, ParseEveryKindAndRefuseIncompleteOnes) {
  struct Case {
    const char* text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"rewrite-block,ledger=cold:zor,height=7", true},
      {"shorten-chain,ledger=cold:zoc,height=1999", true},
      {"bad-prev,ledger=cold:zor,height=1", true},
      {"bad-signature,ledger=cold:zor,height=1", true},
      {"height-gap,ledger=cold:zor,height=1", true},
      {"foreign-block,ledger=cold:zor,height=1", true},
      {"merkle-mismatch,ledger=cold:zor,height=1", true},
      {"count-mismatch,ledger=cold:zor,height=1", true},
      {"id-mismatch,ledger=cold:zor,height=1", true},
      {"chunk-short-row,ledger=cold:zor,height=1", true},
      {"chunk-malformed-row,ledger=cold:zor,height=1", true},
      {"change-key,ledger=cold:zor", true},
      {"drop-key,ledger=cold:zor", true},
      {"unreadable-key,ledger=cold:zor", true},
      {"slow,endpoint=page,delay-ms=1500", true},
      {"oversize,endpoint=stats,size=4194304", true},
      {"truncate", true},
      {"non-json,endpoint=block,ledger=cold:zoc", true},
      {"reject-token,code=NODE_TOKEN_EXPIRED", true},
      {"bad-hash,height=5", false},         // no ledger
      {"bad-hash,ledger=cold:zor", false},  // no height
      {"change-key", false},                // no ledger
      {"http,status=99", false},
      {"http,endpoint=nowhere", false},
      {"http,colour=red", false},
      {"http,status", false},
      {"slow,delay-ms=soon", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_fault(c.text).has_value(), c.ok) << c.text;
  }
  const Fault slow = *parse_fault("slow,endpoint=page,delay-ms=1500");
  EXPECT_EQ(slow.delay, std::chrono::milliseconds(1500));
  EXPECT_EQ(slow.endpoint, Endpoint::kPage);
}

TEST(Usage, NamesEveryOptionFaultKindAndEndpoint) {
  const std::string text = usage();
  for (const char* option : {"--port", "--seed", "--length", "--grow-every", "--confirm-after",
                             "--poll-seconds", "--verify-url", "--username", "--challenge-every",
                             "--challenge-span", "--next-in", "--fault", "--help"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  for (int k = 0; k <= static_cast<int>(FaultKind::kRejectToken); ++k) {
    const auto name = fault_kind_name(static_cast<FaultKind>(k));
    EXPECT_NE(name, "?");
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  for (int e = 0; e <= static_cast<int>(Endpoint::kLogout); ++e) {
    EXPECT_NE(text.find(endpoint_name(static_cast<Endpoint>(e))), std::string::npos);
  }
}

}  // namespace
}  // namespace devnet
