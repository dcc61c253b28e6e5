#include "app/commands/recording/decoder_feed.h"

#include <algorithm>
#include <limits>

#include "core/log.h"

namespace tivro::commands::recording {
namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::start");

void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
  counter = amount > std::numeric_limits<std::uint64_t>::max() - counter
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + amount;
}

}  // namespace

std::chrono::milliseconds recording_audio_stop_grace(core::Clock::time_point now,
                                                     std::optional<core::Clock::time_point> last_speech) {
  if (last_speech && now - *last_speech <= std::chrono::milliseconds(700))
    return std::chrono::milliseconds(180);
  return std::chrono::milliseconds(60);
}

std::optional<core::Clock::time_point> recording_audio_shutdown_deadline(
    bool draining, std::optional<core::Clock::time_point> current, core::Clock::time_point now,
    bool speech_now, std::optional<core::Clock::time_point> last_speech) {
  if (!draining) return std::nullopt;
  if (!current || speech_now) return now + recording_audio_stop_grace(now, last_speech);
  return current;
}

DecoderPendingFeed::DecoderPendingFeed(std::uint64_t limit) : limit_(limit) {
  pending_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 16'000)));
}

void DecoderPendingFeed::note_lock_busy_pre_ready() {
  add_saturating(busy_pre_ready_, 1);
}

void DecoderPendingFeed::note_lock_busy_post_ready(std::span<const float> chunk) {
  add_saturating(busy_post_ready_, 1);
  if (limit_ == 0 || chunk.empty()) return;
  const std::uint64_t total = pending_.size() + chunk.size();
  if (total > limit_) add_saturating(overflow_, total - limit_);
  if (chunk.size() < limit_) {
    if (total > limit_)
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total - limit_));
    pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  } else {
    pending_.assign(chunk.end() - static_cast<std::ptrdiff_t>(limit_), chunk.end());
  }
  pending_peak_ = std::max<std::uint64_t>(pending_peak_, pending_.size());
}

void log_decoder_lock_poisoned(std::string_view label) {
  logger()->warn("Recording decoder lock was poisoned; recovering to keep audio capture moving decoder={}",
                 label);
}

void log_decoder_lock_busy(std::string_view label) {
  logger()->trace("Skipping live ASR feed while decoder lock is busy decoder={}", label);
}

}  // namespace tivro::commands::recording
