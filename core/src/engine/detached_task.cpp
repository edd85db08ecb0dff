#include "orvanta/detached_task.h"

#include <exception>
#include <system_error>
#include <thread>

#include "orvanta/engine_log.h"

namespace orvanta {

bool spawn_detached(std::function<void()> task) {
  try {
    std::thread([task = std::move(task)] {
      // An exception here would end the whole process; a task's own failures are values, so
      // only the unforeseen (out of memory) can arrive.
      try {
        task();
      } catch (const std::exception& e) {
        engine_logger()->error("task ended by an exception: {}", e.what());
      } catch (...) {
        engine_logger()->error("task ended by an exception");
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    engine_logger()->error("no thread for a task: {}", e.what());
    return false;
  }
}

}  // namespace orvanta
