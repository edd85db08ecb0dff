#include "orvanta/engine_log.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace orvanta {

std::shared_ptr<spdlog::logger> engine_logger() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (spdlog::get("orvanta_core::engine")) return;
    auto logger = spdlog::stderr_color_mt("orvanta_core::engine");
    const char* level = std::getenv("ORVANTA_LOG");
    logger->set_level(level && *level ? spdlog::level::from_str(level) : spdlog::level::info);
  });
  return spdlog::get("orvanta_core::engine");
}

}  // namespace orvanta
