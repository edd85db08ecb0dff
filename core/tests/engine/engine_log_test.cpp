/*
 * Checks how a filter text sets two levels: that of the engine's logger and the one a logger
 * created later starts with. One test hands texts straight to apply_log_filter, the other sends
 * them through the ORVANTA_LOG variable and install_logging. Both change spdlog state shared by
 * the whole process, so they end by applying a last filter rather than leave their levels to later
 * tests.
 */
#include "orvanta/engine_log.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace orvanta {
namespace {

using spdlog::level::level_enum;

// The engine's level, and the level of a logger made after the filter, for each filter text.
struct FilterCase {
  const char* filter;
  level_enum engine;
  level_enum later;
};

TEST(EngineLog, FilterInSpdlogsEnvironmentForm) {
  const FilterCase cases[] = {
      {"", level_enum::info, level_enum::info},
      {"debug", level_enum::debug, level_enum::debug},
      {"warn", level_enum::warn, level_enum::warn},
      {"info,orvanta_core::engine=debug", level_enum::debug, level_enum::info},
      {"orvanta_core::engine=trace", level_enum::trace, level_enum::info},
      {"error,orvanta_core::engine=off", level_enum::off, level_enum::err},
      {" WARN , orvanta_core::engine = Critical ", level_enum::critical, level_enum::warn},
      // What cannot be read is left out; what is left unset stays at info.
      {"verbose", level_enum::info, level_enum::info},
      {"orvanta_core::engine=loud", level_enum::info, level_enum::info},
      {"error,orvanta_core::engine=chatty", level_enum::err, level_enum::err},
      {"=,,", level_enum::info, level_enum::info},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    apply_log_filter(c.filter);
    EXPECT_EQ(engine_logger()->level(), c.engine);
    // A new logger takes spdlog's global level, so it shows the filter without the engine's entry.
    // spdlog throws on a name already registered, hence the counter.
    const auto later = spdlog::stderr_color_mt("filter-test-" + std::to_string(made++));
    EXPECT_EQ(later->level(), c.later);
    spdlog::drop(later->name());
  }
  apply_log_filter("");
}

TEST(EngineLog, InstallReadsTheEnvironment) {
  ASSERT_EQ(::setenv("ORVANTA_LOG", "warn,orvanta_core::engine=debug", 1), 0);
  install_logging();
  EXPECT_EQ(engine_logger()->level(), level_enum::debug);
  EXPECT_EQ(spdlog::get_level(), level_enum::warn);
  // No level can be read from this, so the engine must fall from debug back to info instead of
  // keeping the earlier setting.
  ASSERT_EQ(::setenv("ORVANTA_LOG", "nonsense", 1), 0);
  install_logging();
  EXPECT_EQ(engine_logger()->level(), level_enum::info);
  ASSERT_EQ(::unsetenv("ORVANTA_LOG"), 0);
  install_logging();
  EXPECT_EQ(engine_logger()->level(), level_enum::info);
}

}  // namespace
}  // namespace orvanta
