/*
 * Carries a stop flag from a sender to a receiver over a shared channel: each send or close raises
 * a version under the mutex, and the receiver compares it with the last one it saw.
 */
#include "orvanta/engine_stop.h"

namespace orvanta {

EngineStopSender& EngineStopSender::operator=(EngineStopSender&& other) noexcept {
  if (this != &other) {
    // Whoever waits on the old channel must learn that its sender is gone.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EngineStopSender::~EngineStopSender() { close(); }

void EngineStopSender::send(bool value) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->value = value;
    ++channel_->version;
  }
  channel_->changed.notify_all();
}

void EngineStopSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    ++channel_->version;
  }
  channel_->changed.notify_all();
  channel_.reset();
}

bool EngineStopReceiver::stopped() const {
  std::lock_guard lock(channel_->mutex);
  // A closed channel counts as stopped even if the last value sent was false.
  return channel_->value || channel_->closed;
}

bool EngineStopReceiver::wait_for_change(std::chrono::milliseconds timeout) {
  std::unique_lock lock(channel_->mutex);
  // Once the channel is closed, this returns true at once on every call, without waiting.
  const bool changed = channel_->changed.wait_for(
      lock, timeout, [&] { return channel_->version != seen_ || channel_->closed; });
  if (changed) seen_ = channel_->version;
  return changed;
}

std::pair<EngineStopSender, EngineStopReceiver> make_engine_stop() {
  auto channel = std::make_shared<detail::EngineStopChannel>();
  return {EngineStopSender(channel), EngineStopReceiver(channel)};
}

}  // namespace orvanta
