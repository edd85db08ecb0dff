#include "logging_setup.h"

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "orvanta/engine_log.h"

namespace orvanta {
namespace {

// Each test runs in a process of its own (one test per ctest entry), so the logging set-up of
// one does not reach another.
struct Case {
  std::optional<std::string> filter;
  spdlog::level::level_enum engine;
};

void expect_engine_level(const Case& c) {
  MapEnvironment env;
  if (c.filter) env = MapEnvironment({{"ORVANTA_LOG", *c.filter}});
  install_logging(env);
  EXPECT_EQ(engine_logger()->level(), c.engine);
}

TEST(LoggingSetup, UnsetMeansInfo) { expect_engine_level({std::nullopt, spdlog::level::info}); }
TEST(LoggingSetup, PlainLevel) { expect_engine_level({"warn", spdlog::level::warn}); }
TEST(LoggingSetup, PerLoggerLevel) {
  expect_engine_level({"warn,orvanta_core::engine=debug", spdlog::level::debug});
}
TEST(LoggingSetup, UnreadableLevelIsPassedOver) {
  expect_engine_level({"loud", spdlog::level::info});
}
TEST(LoggingSetup, OtherLoggerOnly) { expect_engine_level({"orvanta=error", spdlog::level::info}); }

}  // namespace
}  // namespace orvanta
