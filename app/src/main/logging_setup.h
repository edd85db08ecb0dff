// Logging for the desktop program, installed once before anything else runs. Records go to
// standard error.
//
// ORVANTA_LOG is the level filter in spdlog's environment form ("warn",
// "info,orvanta_core::engine=debug"); unset, the filter is "info", and a level it cannot read is
// passed over. ORVANTA_LOG_STYLE chooses the colours: "always", "never" or "auto" (colours only
// on a terminal; also for an unset or unknown value).
#pragma once

#include "startup_environment.h"

namespace orvanta {

void install_logging(const Environment& env);

}  // namespace orvanta
