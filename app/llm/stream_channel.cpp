#include "app/llm/stream_channel.h"

namespace tivro::llm {

StreamSender& StreamSender::operator=(StreamSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

StreamSender::~StreamSender() {
  close();
}

void StreamSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

bool StreamSender::send(StreamEvent event) {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->receiver_gone || state_->queue.size() < state_->capacity; });
  if (state_->receiver_gone) return false;
  state_->queue.push_back(std::move(event));
  lock.unlock();
  state_->cv.notify_all();
  return true;
}

bool StreamSender::receiver_gone() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->receiver_gone;
}

StreamReceiver& StreamReceiver::operator=(StreamReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

StreamReceiver::~StreamReceiver() {
  release();
}

void StreamReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }
  state_->cv.notify_all();
  state_.reset();
}

std::expected<StreamEvent, core::RecvError> StreamReceiver::recv_until(core::Clock& clock,
                                                                       core::Clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  clock.wait_until(lock, state_->cv, deadline, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (!state_->queue.empty()) {
    StreamEvent e = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->cv.notify_all();
    return e;
  }
  if (state_->sender_gone) return std::unexpected(core::RecvError::Closed);
  return std::unexpected(core::RecvError::TimedOut);
}

std::expected<StreamEvent, core::RecvError> StreamReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (!state_->queue.empty()) {
    StreamEvent e = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->cv.notify_all();
    return e;
  }
  return std::unexpected(core::RecvError::Closed);
}

StreamPair make_stream(std::size_t capacity) {
  auto state = std::make_shared<detail::StreamState>(capacity);
  return StreamPair{StreamSender(state), StreamReceiver(state)};
}

}  // namespace tivro::llm
