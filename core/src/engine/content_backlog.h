// The content backlog: after each sync of a ledger, the lowest stored heights from its content
// start on whose content is not verified yet, checked one after the other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/content_check.h"
#include "orvanta/engine.h"
#include "orvanta/node_state.h"

namespace orvanta::detail {

// A height whose check does not pass must not hold back the heights above it, or one block the
// register will not serve would exempt every later block from content checks. Such a height is
// set aside: the backlog goes on above it, and it is tried again, one set-aside height per pass,
// until it passes. One that has not passed for a while is named once in a warning and from then
// on in `last_error` at every further failure; a content mismatch is left to its own alarm, and a
// mark the copy refused to its store's warning.
//
// Owned by the engine thread alone, like the schedule; what is set aside lives in memory only,
// and after a start the backlog finds those heights again from the content start.
class ContentBacklog {
 public:
  // Tries of one height before it is named, and the time since its first failure that must have
  // passed as well: a register restarting or a network falling away for a few minutes makes
  // several tries fail in a row while the copy is catching up (a pass every 5 s), and one try
  // before a long sleep is no evidence of a lasting fault.
  static constexpr std::uint64_t kTellAfterFailures = 3;
  static constexpr std::uint64_t kTellAfterMs = 600'000;
  // Set-aside heights kept per ledger. Past it a new failing height is not set aside and holds
  // the backlog as before; a register that refuses this many blocks has been named as often.
  static constexpr std::size_t kMaxSetAside = 1024;

  // One pass's share of the backlog of `ledger`: at most `content_checks_per_sync` checks, each
  // passed one followed by the content pause; the first failing check of the heights above the
  // set-aside ones ends it without a pause. Nothing happens without a readable content start.
  void work(NodeShared& node, std::string_view ledger, EngineEnv& env);

  // Drops every set-aside height: the copy they were found in has been replaced.
  void forget() { ledgers_.clear(); }

 private:
  struct SetAside {
    std::uint64_t failures = 0;
    std::uint64_t since_ms = 0;  // the engine's steady clock at the first failure
    bool told = false;
  };
  struct Ledger {
    std::map<std::uint64_t, SetAside> set_aside;
    std::optional<std::uint64_t> last_retried;
  };

  // Checks `height`; true when it passed.
  bool check(NodeShared& node, std::string_view ledger, std::uint64_t height, Ledger& state,
             EngineEnv& env);
  // The set-aside height after the one tried last (the first after the last), tried again.
  void retry(NodeShared& node, std::string_view ledger, Ledger& state, EngineEnv& env);
  void note_failure(NodeShared& node, std::string_view ledger, std::uint64_t height,
                    ContentOutcome outcome, Ledger& state, EngineEnv& env);

  std::map<std::string, Ledger, std::less<>> ledgers_;
};

}  // namespace orvanta::detail
