// The engine's named logger, "orvanta_core::engine". Created on first use, writing to standard
// error; its level comes from the environment variable ORVANTA_LOG ("info" unless set).
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace orvanta {

std::shared_ptr<spdlog::logger> engine_logger();

}  // namespace orvanta
