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
  state_->close();
  state_.reset();
}

bool StreamSender::send(StreamEvent event) {
  return state_ && state_->send(std::move(event));
}

bool StreamSender::receiver_gone() const {
  return !state_ || state_->receiving_stopped();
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
  state_->stop_receiving();
  state_.reset();
}

std::expected<StreamEvent, core::RecvError> StreamReceiver::recv_until(core::Clock& clock,
                                                                       core::Clock::time_point deadline) {
  return state_->recv_until(clock, deadline);
}

std::expected<StreamEvent, core::RecvError> StreamReceiver::recv() {
  if (auto event = state_->recv()) return std::move(*event);
  return std::unexpected(core::RecvError::Closed);
}

StreamPair make_stream(std::size_t capacity) {
  auto state = std::make_shared<detail::StreamState>(capacity);
  return StreamPair{StreamSender(state), StreamReceiver(state)};
}

}  // namespace tivro::llm
