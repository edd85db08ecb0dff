// Content checks: a stored block's transactions fetched again from the register and checked
// against the header the local copy holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvanta/node_state.h"

namespace orvanta {

// Fetches block `height` of `ledger` with its transactions (one register read), and when the
// register still serves the stored hash, checks the transactions against the stored header (never
// the fetched one): a match marks the block content-verified and answers true once the mark is
// written; a mark the copy refuses is a failed store (`note_store_outcome`) and answers false. A
// mismatch raises "Inhalt passt nicht zur Wurzel im Block" with the kind the check names. A
// register that now serves another hash hands the height to the history check when the ledger's
// operator key is known. Every read failure, and a height with no stored block, answers false
// silently.
//
// Runs on the engine thread; blocks for the network. Takes the database mutex only around single
// statements and holds no lock across the read, the history check or the alarm report.
bool check_block_content(NodeShared& node, std::string_view ledger, std::uint64_t height);

// How one content check ended.
enum class ContentOutcome {
  kMatched,     // the block is marked content-verified
  kMismatched,  // the transactions do not match the stored header; its alarm is raised
  kUnchecked,   // not fetched, not readable, not stored, or served with another hash
  kUnmarked,    // the content matched, but its mark could not be written: the copy refuses writes
};

// `check_block_content`, telling apart the ways it does not pass.
ContentOutcome check_block_content_outcome(NodeShared& node, std::string_view ledger,
                                           std::uint64_t height);

}  // namespace orvanta
