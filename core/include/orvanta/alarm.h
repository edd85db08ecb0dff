// Alarm reports: the one road by which a finding against the register reaches the status, the
// event log and the node service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/json.h"
#include "orvanta/node_state.h"

namespace orvanta {

struct AlarmReport {
  std::string ledger;
  std::uint64_t height = 0;
  std::string kind;  // a ProblemKind text or a synchronisation alarm kind
  std::string text;  // German; shown in the event and sent as details
  std::optional<std::vector<json::Value>> blocks;
};

// Sets the ledger's problem every time. Once per ledger, height and kind it pushes an "alarm"
// event and sends the signed alarm; the node service's acceptance is remembered in the meta table
// ("alarm:{ledger}:{height}:{kind}"), so a refused or failed report goes out again on the next
// raise. Never fails to its caller. Runs on the engine thread and blocks for the request.
void report_alarm(NodeShared& node, AlarmReport report);

// The first `max_chars` Unicode scalar values of a UTF-8 text; never splits a character.
std::string cut_chars(const std::string& text, std::size_t max_chars);

}  // namespace orvanta
