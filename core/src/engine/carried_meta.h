// What a fresh copy takes over from a damaged one set aside: the operator key pins and the marks
// of alarms the node service accepted. Without them a key change that meets a damaged copy would
// be pinned as the first sight of a key, and accepted alarms would be reported again. The blocks
// and the content start are not taken: the fresh copy has no blocks, and fills from the register.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/register_db.h"

namespace orvanta::detail {

struct CarriedMeta {
  std::size_t carried = 0;
  // A pin or mark that did not read cleanly, as "{key}: {why}"; left behind, so that the key is
  // pinned anew and the alarm reported again, as for a copy without them.
  std::vector<std::string> dropped;
  // Why nothing could be read from the file set aside; none when it answered.
  std::optional<std::string> unreadable;
  // Why a row that read cleanly could not be written into the fresh copy; none when all were.
  std::optional<std::string> write_failed;
};

// Copies into `fresh` the rows of the `meta` table of the copy set aside as `kept_as` that are a
// pin ("operator_pem:{ledger}") whose text, white space removed from both ends, decodes to an
// operator key exactly as a pinned key is decoded by the synchronisation, or an alarm mark
// ("alarm:{ledger}:{height}:{kind}") with a height in plain decimal, one of the alarm kinds and a
// value in decimal milliseconds, each for one of `ledgers`. Every other row stays behind; a pin or
// mark among them is named in `dropped`. The values go in unchanged. Call with the database mutex
// held, on a fresh copy that nothing has written yet.
CarriedMeta carry_meta(RegisterDb& fresh, const std::string& kept_as,
                       const std::vector<std::string>& ledgers);

}  // namespace orvanta::detail
