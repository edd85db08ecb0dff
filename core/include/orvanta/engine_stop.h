// The engine's stop channel: a single bool, false when made, whose receiver reads the current
// value and can wait for it to change.
//
// The sending end lives in the shell's AppState for the life of the process; the receiving end
// belongs to the engine thread. Both ends may be used from any thread. When the sending end is
// released, the channel counts as closed: a waiting receiver wakes, and `stopped()` reads true from
// then on, so the engine ends as for a true value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace orvanta {

namespace detail {
struct EngineStopChannel {
  std::mutex mutex;
  std::condition_variable changed;
  bool value = false;
  bool closed = false;
  std::uint64_t version = 0;  // counts sends and the close
};
}  // namespace detail

class EngineStopSender {
 public:
  EngineStopSender(EngineStopSender&&) noexcept = default;
  EngineStopSender& operator=(EngineStopSender&& other) noexcept;
  EngineStopSender(const EngineStopSender&) = delete;
  EngineStopSender& operator=(const EngineStopSender&) = delete;
  ~EngineStopSender();

  // Sets the value and wakes the receiver, also when the value is unchanged.
  void send(bool value);

 private:
  friend std::pair<EngineStopSender, class EngineStopReceiver> make_engine_stop();
  explicit EngineStopSender(std::shared_ptr<detail::EngineStopChannel> channel)
      : channel_(std::move(channel)) {}
  void close();

  std::shared_ptr<detail::EngineStopChannel> channel_;
};

class EngineStopReceiver {
 public:
  // True when the value is true or the sending end is gone. Reading does not mark a change seen.
  bool stopped() const;

  // Waits until the value changes after the last change this receiver saw (or the sending end is
  // released), or until `timeout` has passed. True when a change ended the wait; the change then
  // counts as seen.
  bool wait_for_change(std::chrono::milliseconds timeout);

 private:
  friend std::pair<EngineStopSender, EngineStopReceiver> make_engine_stop();
  explicit EngineStopReceiver(std::shared_ptr<detail::EngineStopChannel> channel)
      : channel_(std::move(channel)) {}

  std::shared_ptr<detail::EngineStopChannel> channel_;
  std::uint64_t seen_ = 0;
};

// A new channel holding false.
std::pair<EngineStopSender, EngineStopReceiver> make_engine_stop();

}  // namespace orvanta
