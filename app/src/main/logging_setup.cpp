#include "logging_setup.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "orvanta/engine_log.h"

namespace orvanta {
namespace {

spdlog::color_mode color_mode_of(const std::optional<std::string>& style) {
  if (style == "always") return spdlog::color_mode::always;
  if (style == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

}  // namespace

void install_logging(const Environment& env) {
  const auto mode = color_mode_of(env.get("ORVANTA_LOG_STYLE"));
  if (!spdlog::get("orvanta_core::engine")) {
    spdlog::stderr_color_mt("orvanta_core::engine", mode);
  }
  if (!spdlog::get("orvanta")) spdlog::set_default_logger(spdlog::stderr_color_mt("orvanta", mode));
  apply_log_filter(env.get("ORVANTA_LOG").value_or(""));
  // The engine's logger is created once; asking for it here makes sure it exists with the
  // filter above before the engine's first record.
  engine_logger();
}

}  // namespace orvanta
