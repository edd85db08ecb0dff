/*
 * Creates the engine's logger on first use and takes its level and colour from the environment.
 */
#include "orvanta/engine_log.h"

#include <cstdlib>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/details/registry.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace orvanta {
namespace {

constexpr const char* kLoggerName = "orvanta_core::engine";

// The view points into the environment itself, so it must be used before the variable changes.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

spdlog::color_mode color_mode() {
  const std::string_view style = environment("ORVANTA_LOG_STYLE");
  if (style == "always") return spdlog::color_mode::always;
  if (style == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

}  // namespace

void apply_log_filter(std::string_view filter) {
  auto info = spdlog::level::info;
  // Puts existing loggers back to info first, so levels from an earlier filter do not linger.
  spdlog::details::registry::instance().set_levels({}, &info);
  // spdlog's own reader of the environment form; it skips what it cannot read.
  spdlog::cfg::helpers::load_levels(std::string(filter));
}

std::shared_ptr<spdlog::logger> engine_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    // Reuses a logger already registered under this name, since spdlog throws on a second
    // registration.
    auto existing = spdlog::get(kLoggerName);
    if (existing) return existing;
    apply_log_filter(environment("ORVANTA_LOG"));
    return spdlog::stderr_color_mt(kLoggerName, color_mode());
  }();
  return logger;
}

void install_logging() {
  (void)engine_logger();
  // Needed again because engine_logger applies the filter just when it creates the logger itself.
  apply_log_filter(environment("ORVANTA_LOG"));
}

}  // namespace orvanta
