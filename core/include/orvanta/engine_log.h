// The process's logging: the engine's named logger "orvanta_core::engine" on standard error and
// the level filter of every logger.
//
// The filter is read from the environment variable ORVANTA_LOG in spdlog's environment form, the
// form that spdlog's own cfg helper reads: comma-separated entries, each a level name ("trace",
// "debug", "info", "warn", "error", "critical", "off") for every logger, or "logger=level" for
// one, e.g. "info,orvanta_core::engine=debug". Entries it cannot read are left out; what no entry
// sets stays at "info", so an unset, empty or unreadable value gives "info". ORVANTA_LOG_STYLE
// chooses the output styling: "always" or "never" for colours, anything else colours only a
// terminal.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace orvanta {

// Creates the engine's logger when it is missing and applies the filter of ORVANTA_LOG to every
// logger. Called once at process start, before anything logs; any thread.
void install_logging();

// The engine's logger; created on first use with the filter of ORVANTA_LOG when
// `install_logging` has not run. Any thread.
std::shared_ptr<spdlog::logger> engine_logger();

// Sets every logger (and every logger made later) to "info", then applies `filter` (the form
// above). Any thread.
void apply_log_filter(std::string_view filter);

}  // namespace orvanta
