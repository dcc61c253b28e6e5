#pragma once
// Feeding the streaming decoders from the recording audio task without ever waiting on their locks:
// audio that arrives before a decoder is ready waits in a bounded pre-roll, audio that meets a busy
// lock after that waits in a bounded pending feed, and both reach the decoder, in capture order,
// ahead of the next chunk it accepts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/base/state_cell.h"
#include "core/clock.h"
#include "core/log.h"

namespace tivro::commands::recording {

// 60 ms after the stop, or 180 ms when the last speech was at most 700 ms before now.
std::chrono::milliseconds recording_audio_stop_grace(core::Clock::time_point now,
                                                     std::optional<core::Clock::time_point> last_speech);
std::optional<core::Clock::time_point> recording_audio_shutdown_deadline(
    bool draining, std::optional<core::Clock::time_point> current, core::Clock::time_point now,
    bool speech_now, std::optional<core::Clock::time_point> last_speech);

// The newest samples that met a busy decoder lock after the decoder became ready.
class DecoderPendingFeed {
 public:
  explicit DecoderPendingFeed(std::uint64_t limit);

  void note_lock_busy_pre_ready();
  void note_lock_busy_post_ready(std::span<const float> chunk);
  // Pushes everything pending as one chunk to a decoder whose lock the caller holds.
  template <class Decoder>
  void flush_pending(Decoder& decoder) {
    if (pending_.empty()) return;
    (void)decoder.push_audio_chunk(std::span<const float>(pending_));  // the recording buffer keeps them
    pending_.clear();
    if (flushes_ != ~std::uint64_t{0}) ++flushes_;
  }

  const std::vector<float>& pending() const { return pending_; }
  std::uint64_t busy_pre_ready() const { return busy_pre_ready_; }
  std::uint64_t busy_post_ready() const { return busy_post_ready_; }
  std::uint64_t pending_peak() const { return pending_peak_; }
  std::uint64_t overflow() const { return overflow_; }
  std::uint64_t flushes() const { return flushes_; }

 private:
  std::vector<float> pending_;
  std::uint64_t limit_;
  std::uint64_t busy_pre_ready_ = 0, busy_post_ready_ = 0, pending_peak_ = 0, overflow_ = 0, flushes_ = 0;
};

void log_decoder_lock_poisoned(std::string_view label);
void log_decoder_lock_busy(std::string_view label);

// The held lock of a decoder slot, or none when another holder has it. A poisoned lock is taken over.
template <class T>
std::optional<typename LockCell<T>::Guard> try_lock_decoder_for_audio_feed(const LockCell<T>& slot,
                                                                           std::string_view label) {
  auto guard = slot.try_lock();
  if (!guard) {
    log_decoder_lock_busy(label);
    return std::nullopt;
  }
  if (guard->poisoned()) {
    log_decoder_lock_poisoned(label);
    guard->clear_poison();
  }
  return guard;
}

// The shutdown flush: only into a free lock and a decoder that is recording.
template <class Decoder>
void flush_pending_decoder_feed(const LockCell<std::shared_ptr<Decoder>>& slot, std::string_view label,
                                DecoderPendingFeed& feed) {
  if (feed.pending().empty()) return;
  auto guard = try_lock_decoder_for_audio_feed(slot, label);
  if (!guard) return;
  if (auto& decoder = **guard; decoder && decoder->is_recording()) feed.flush_pending(*decoder);
}

// One decoder's side of a chunk: pre-roll until the decoder first accepts audio, then the pending
// feed whenever its lock is busy. `require_recording` is false for the preview decoder.
template <class Decoder>
class DecoderFeed {
 public:
  DecoderFeed(const LockCell<std::shared_ptr<Decoder>>& slot, std::string_view label,
              std::uint32_t sample_rate, bool require_recording)
      : slot_(slot),
        label_(label),
        limit_(std::uint64_t{2} * sample_rate),
        pending_(limit_),
        require_recording_(require_recording) {}

  void feed(std::span<const float> samples, bool switch_on) {
    if (!switch_on) {
      if (!fed_) push_preroll(samples);
      return;
    }
    auto guard = try_lock_decoder_for_audio_feed(slot_, label_);
    if (!guard) {
      if (fed_) {
        pending_.note_lock_busy_post_ready(samples);
      } else {
        push_preroll(samples);
        pending_.note_lock_busy_pre_ready();
      }
      return;
    }
    auto& decoder = **guard;
    if (!decoder || (require_recording_ && !decoder->is_recording())) {
      if (!fed_) push_preroll(samples);
      return;
    }
    if (!fed_) {
      if (!preroll_.empty()) (void)decoder->push_audio_chunk(std::span<const float>(preroll_));
      preroll_.clear();
      fed_ = true;
    }
    pending_.flush_pending(*decoder);
    (void)decoder->push_audio_chunk(samples);
  }

  void flush_at_shutdown(std::string_view label) { flush_pending_decoder_feed(slot_, label, pending_); }

  bool fed() const { return fed_; }
  const std::vector<float>& preroll() const { return preroll_; }
  const DecoderPendingFeed& pending() const { return pending_; }

 private:
  // Keeps the newest `limit_` samples.
  void push_preroll(std::span<const float> samples) {
    preroll_.insert(preroll_.end(), samples.begin(), samples.end());
    if (preroll_.size() > limit_)
      preroll_.erase(preroll_.begin(),
                     preroll_.begin() + static_cast<std::ptrdiff_t>(preroll_.size() - limit_));
  }

  const LockCell<std::shared_ptr<Decoder>>& slot_;
  std::string_view label_;
  std::uint64_t limit_;
  DecoderPendingFeed pending_;
  std::vector<float> preroll_;
  bool fed_ = false;
  bool require_recording_;
};

}  // namespace tivro::commands::recording
