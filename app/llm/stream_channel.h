#pragma once
// The bounded channel that carries a generation's events to its reader. The producer waits for room
// when the reader is slow; the stream ends when the sender is destroyed; once the receiver is gone,
// sends fail at once so the producer can stop.

#include <expected>
#include <memory>

#include "app/llm/types.h"
#include "core/channel.h"
#include "core/clock.h"

namespace tivro::llm {

namespace detail {
using StreamState = core::BoundedChannel<StreamEvent>;
}  // namespace detail

class StreamSender {
 public:
  explicit StreamSender(std::shared_ptr<detail::StreamState> s) : state_(std::move(s)) {}
  StreamSender(StreamSender&&) noexcept = default;
  StreamSender& operator=(StreamSender&&) noexcept;
  ~StreamSender();

  // Waits for room; false when the receiver is gone.
  bool send(StreamEvent event);
  bool receiver_gone() const;
  // Ends the stream now (the destructor does the same).
  void close();

 private:
  std::shared_ptr<detail::StreamState> state_;
};

class StreamReceiver {
 public:
  explicit StreamReceiver(std::shared_ptr<detail::StreamState> s) : state_(std::move(s)) {}
  StreamReceiver(StreamReceiver&&) noexcept = default;
  StreamReceiver& operator=(StreamReceiver&&) noexcept;
  ~StreamReceiver();

  // The next event, Closed at the end of the stream, TimedOut at the deadline.
  std::expected<StreamEvent, core::RecvError> recv_until(core::Clock& clock,
                                                         core::Clock::time_point deadline);
  std::expected<StreamEvent, core::RecvError> recv_for(core::Clock& clock, core::Clock::duration d) {
    return recv_until(clock, clock.now() + d);
  }
  // Blocks without a limit.
  std::expected<StreamEvent, core::RecvError> recv();

 private:
  void release();
  std::shared_ptr<detail::StreamState> state_;
};

struct StreamPair {
  StreamSender sender;
  StreamReceiver receiver;
};

inline constexpr std::size_t kStreamCapacity = 100;

StreamPair make_stream(std::size_t capacity = kStreamCapacity);

}  // namespace tivro::llm
