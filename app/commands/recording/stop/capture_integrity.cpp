#include "app/commands/recording/stop/capture_integrity.h"

#include <algorithm>
#include <cmath>

#include "app/commands/recording/stop/emphasis.h"
#include "core/enum_text.h"
#include "core/log.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

uint64_t sat_sub(uint64_t a, uint64_t b) {
  return a > b ? a - b : 0;
}

constexpr std::size_t kFrame = 256;

}  // namespace

const char* drain_outcome_name(DrainOutcome o) {
  static constexpr auto kTexts = core::make_enum_texts<DrainOutcome>("DrainOutcome", "not_running", "drained",
                                                                     "join_failed", "timed_out");
  return kTexts.text(o).data();
}

const char* capture_terminal_reason_name(CaptureTerminalReason r) {
  static constexpr auto kTexts = core::make_enum_texts<CaptureTerminalReason>(
      "CaptureTerminalReason", "source_error", "source_panic", "native_restart_failed", "native_restart_gap",
      "drain_failed", "handoff_loss");
  return kTexts.text(r).data();
}

CaptureDeficits capture_deficits(const CaptureHandoffSnapshot& s, uint64_t audio_samples,
                                 float wall_duration_s, float duration_s) {
  CaptureDeficits d;
  d.handoff_received_deficit_samples = sat_sub(s.callback_samples_sent, s.task_samples_received);
  d.final_buffer_deficit_samples = sat_sub(s.task_samples_received, audio_samples);
  d.task_unbuffered_deficit_samples =
      sat_sub(sat_sub(s.task_samples_received, s.task_samples_buffered), s.task_samples_skipped_paused);
  d.final_buffer_missing_buffered_samples = sat_sub(s.task_samples_buffered, audio_samples);
  d.duration_deficit_s = std::max(0.0f, wall_duration_s - duration_s);
  return d;
}

bool capture_integrity_failed(const CaptureHandoffSnapshot& s, const CaptureDeficits& d) {
  return s.callback_samples_dropped > 0 || s.callback_samples_closed > 0 || s.backlog_abort_requested ||
         d.handoff_received_deficit_samples > 0 || s.pending_samples > 0 ||
         d.task_unbuffered_deficit_samples > 32000 || d.final_buffer_missing_buffered_samples > 0;
}

std::optional<CaptureTerminalReason> capture_incomplete_reason(
    const std::optional<CaptureHandoffSnapshot>& snapshot, uint64_t audio_samples, float wall_duration_s,
    float duration_s, DrainOutcome drain, uint64_t session_id) {
  const bool drain_failed = drain == DrainOutcome::JoinFailed || drain == DrainOutcome::TimedOut;
  if (snapshot) {
    const auto& s = *snapshot;
    const auto d = capture_deficits(s, audio_samples, wall_duration_s, duration_s);
    logger()->info(
        "Recording capture integrity summary session_id={} wall_duration_s={} final_audio_duration_s={} "
        "callback_chunks_sent={} callback_samples_sent={} callback_chunks_dropped={} "
        "callback_samples_dropped={} "
        "callback_chunks_closed={} callback_samples_closed={} task_chunks_received={} "
        "task_samples_received={} "
        "task_chunks_buffered={} task_samples_buffered={} task_chunks_skipped_paused={} "
        "task_samples_skipped_paused={} pending_chunks={} pending_samples={} max_pending_chunks={} "
        "max_pending_samples={} backlog_abort_requested={} backlog_abort_pending_samples={} "
        "backlog_abort_max_pending_samples={} backlog_abort_hard_limit_samples={} "
        "handoff_received_deficit_samples={} final_buffer_deficit_samples={} "
        "task_unbuffered_deficit_samples={} "
        "final_buffer_missing_buffered_samples={} duration_deficit_s={} audio_task_drain_outcome={}",
        session_id, wall_duration_s, duration_s, s.callback_chunks_sent, s.callback_samples_sent,
        s.callback_chunks_dropped, s.callback_samples_dropped, s.callback_chunks_closed,
        s.callback_samples_closed, s.task_chunks_received, s.task_samples_received, s.task_chunks_buffered,
        s.task_samples_buffered, s.task_chunks_skipped_paused, s.task_samples_skipped_paused,
        s.pending_chunks, s.pending_samples, s.max_pending_chunks, s.max_pending_samples,
        s.backlog_abort_requested, s.backlog_abort_pending_samples, s.backlog_abort_max_pending_samples,
        s.backlog_abort_hard_limit_samples, d.handoff_received_deficit_samples,
        d.final_buffer_deficit_samples, d.task_unbuffered_deficit_samples,
        d.final_buffer_missing_buffered_samples, d.duration_deficit_s, drain_outcome_name(drain));
    if (capture_integrity_failed(s, d)) {
      logger()->error(
          "Recording capture integrity failure; refusing to produce a partial transcript session_id={} "
          "wall_duration_s={} final_audio_duration_s={} callback_samples_dropped={} "
          "callback_samples_closed={} "
          "handoff_received_deficit_samples={} pending_samples={} backlog_abort_requested={} "
          "backlog_abort_pending_samples={} backlog_abort_max_pending_samples={} "
          "backlog_abort_hard_limit_samples={} task_unbuffered_deficit_samples={} "
          "final_buffer_missing_buffered_samples={} duration_deficit_s={} audio_task_drain_outcome={}",
          session_id, wall_duration_s, duration_s, s.callback_samples_dropped, s.callback_samples_closed,
          d.handoff_received_deficit_samples, s.pending_samples, s.backlog_abort_requested,
          s.backlog_abort_pending_samples, s.backlog_abort_max_pending_samples,
          s.backlog_abort_hard_limit_samples, d.task_unbuffered_deficit_samples,
          d.final_buffer_missing_buffered_samples, d.duration_deficit_s, drain_outcome_name(drain));
      if (s.terminal_reason) return s.terminal_reason;
      return drain_failed ? CaptureTerminalReason::DrainFailed : CaptureTerminalReason::HandoffLoss;
    }
    if (s.terminal_reason) return s.terminal_reason;
  }
  if (drain_failed) return CaptureTerminalReason::DrainFailed;
  return std::nullopt;
}

std::string incomplete_capture_message(CaptureTerminalReason reason, bool backlog_abort_requested) {
  switch (reason) {
    case CaptureTerminalReason::SourceError:
    case CaptureTerminalReason::SourcePanic:
    case CaptureTerminalReason::NativeRestartFailed:
    case CaptureTerminalReason::NativeRestartGap:
      return "The microphone input was interrupted, so Tivro stopped before creating a partial transcript. "
             "Any "
             "usable captured audio stays in History.";
    case CaptureTerminalReason::DrainFailed:
    case CaptureTerminalReason::HandoffLoss:
      break;
  }
  return backlog_abort_requested ? "Audio capture fell too far behind, so Tivro stopped before creating a "
                                   "partial transcript. Please try "
                                   "again."
                                 : "Audio capture fell behind, so Tivro stopped before creating a partial "
                                   "transcript. Please try again.";
}

AudioMeasures measure_audio(const std::vector<float>& samples) {
  AudioMeasures m;
  if (samples.empty()) return m;
  double sum = 0;
  std::size_t active = 0;
  for (float s : samples) {
    const float a = std::fabs(s);
    m.peak = std::max(m.peak, a);
    sum += static_cast<double>(s) * s;
  }
  m.rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  // Activity and the visual peak are judged on 10 ms frames: level jumps that a meter would show.
  constexpr std::size_t kWin = 160;
  std::size_t frames = 0;
  for (std::size_t i = 0; i < samples.size(); i += kWin, ++frames) {
    const auto end = std::min(samples.size(), i + kWin);
    double fs = 0;
    for (std::size_t k = i; k < end; ++k) fs += static_cast<double>(samples[k]) * samples[k];
    const float frame_rms = static_cast<float>(std::sqrt(fs / static_cast<double>(end - i)));
    if (frame_rms >= 0.01f) ++active;
    m.visual_peak = std::max(m.visual_peak, frame_rms);
  }
  m.active_ratio = static_cast<float>(active) / static_cast<float>(frames);
  return m;
}

std::vector<AudioCliff> scan_audio_cliffs(const std::vector<float>& samples, uint64_t session_id) {
  std::vector<AudioCliff> out;
  constexpr std::size_t kWin = 1600;
  std::optional<float> prev;
  for (std::size_t w = 0; w * kWin < samples.size() && out.size() < 20; ++w) {
    const auto begin = w * kWin;
    const auto end = std::min(samples.size(), begin + kWin);
    if (end - begin < 800) break;
    double sum = 0;
    for (auto i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const auto curr = static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin)));
    if (prev) {
      const float p = *prev;
      if (p > 0.000001f && curr > 0.000001f && (p >= 0.0001f || curr >= 0.0001f)) {
        const float ratio = std::max(curr / p, p / curr);
        if (ratio >= 20.0f) {
          AudioCliff c{w, static_cast<uint64_t>(w) * 100, p, curr, ratio};
          logger()->info(
              "audio_cliff_detected session_id={} window_index={} ms_into_recording={} prev_rms={} "
              "curr_rms={} "
              "ratio={}",
              session_id, c.window_index, c.ms_into_recording, c.prev_rms, c.curr_rms, c.ratio);
          out.push_back(c);
        }
      }
    }
    prev = curr;
  }
  return out;
}

SpeechSummary summarize_speech_from_frames(const std::vector<float>& probs, std::size_t total_samples) {
  SpeechSummary s;
  s.total_samples = total_samples;
  if (total_samples < kFrame) return s;
  std::size_t analysed = 0;
  std::size_t speech = 0;
  bool found = false;
  for (std::size_t f = 0; f < probs.size(); ++f) {
    ++analysed;
    const bool whole = (f + 1) * kFrame <= total_samples;
    if (probs[f] >= 0.5f && whole) ++speech;
    if (probs[f] >= 0.3f) {
      found = true;
      break;
    }
  }
  s.speech_detected = found ? SpeechVerdict::Yes : SpeechVerdict::No;
  s.speech_gate_samples = speech * kFrame;
  s.speech_gate_ratio = analysed == 0 ? 0.0f : static_cast<float>(speech) / static_cast<float>(analysed);
  return s;
}

bool run_speech_gate(uint64_t session_id, float audio_duration_s, const SpeechSummary& summary,
                     const StopDecoderCapture& stop_decoder_capture) {
  if (speech_gate_passed(summary)) return true;
  if (summary.speech_gate_ratio) {
    logger()->info(
        "Skipping ASR and cleanup because no speech was detected session_id={} audio_duration_s={} "
        "speech_gate_ratio={}",
        session_id, audio_duration_s, *summary.speech_gate_ratio);
  } else {
    logger()->info(
        "Skipping ASR and cleanup because no speech was detected session_id={} audio_duration_s={}",
        session_id, audio_duration_s);
  }
  if (stop_decoder_capture) {
    if (auto result = stop_decoder_capture(); result && *result)
      logger()->warn("No-speech gate: failed to stop local decoder: {}", **result);
  }
  return false;
}

uint32_t trailing_guard_ms(bool native_cue_on) {
  return native_cue_on ? 250 : 0;
}

uint32_t leading_guard_ms(std::optional<bool> recorded, bool native_cue_on,
                          const std::optional<std::string>& recording_type) {
  if (recorded) return *recorded ? 450 : 0;
  const bool quick = recording_type && normalized_mode(*recording_type) == "quick-transcript" &&
                     recording_type->size() == std::string_view("quick-transcript").size();
  return native_cue_on && !quick ? 450 : 0;
}

LazySpeechConfirmation::LazySpeechConfirmation(std::shared_ptr<const std::vector<float>> buffer,
                                               bool loudness_normalized, float scalar, uint32_t leading,
                                               uint32_t trailing, bool fallback, Analyzer analyzer)
    : buffer_(std::move(buffer)),
      loudness_normalized_(loudness_normalized),
      scalar_(scalar),
      leading_guard_ms_(leading),
      trailing_guard_ms_(trailing),
      fallback_(fallback),
      analyzer_(std::move(analyzer)) {}

bool LazySpeechConfirmation::get() {
  std::lock_guard lock(mu_);
  if (cached_) return *cached_;
  std::optional<bool> verdict;
  if (analyzer_ && buffer_) {
    if (loudness_normalized_ && scalar_ > 0) {
      // Judge the level that was recorded, not the normalised one.
      std::vector<float> raw(*buffer_);
      for (auto& s : raw) s /= scalar_;
      verdict = analyzer_(raw, 16000, leading_guard_ms_, trailing_guard_ms_);
    } else {
      verdict = analyzer_(*buffer_, 16000, leading_guard_ms_, trailing_guard_ms_);
    }
  }
  cached_ = verdict.value_or(fallback_);
  return *cached_;
}

}  // namespace tivro::commands::recording
