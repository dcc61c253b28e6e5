#pragma once
// Whether a stopped capture is whole, what the final buffer measures, and whether it holds speech.
// A capture that lost audio or ended early produces no partial transcript; the stop rescues what
// arrived instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tivro::commands::recording {

enum class DrainOutcome { NotRunning, Drained, JoinFailed, TimedOut };
const char* drain_outcome_name(DrainOutcome outcome);

enum class CaptureTerminalReason {
  SourceError,
  SourcePanic,
  NativeRestartFailed,
  NativeRestartGap,
  DrainFailed,
  HandoffLoss
};
const char* capture_terminal_reason_name(CaptureTerminalReason reason);

// The capture hand-off counters at stop (from the audio capture's telemetry).
struct CaptureHandoffSnapshot {
  uint64_t callback_chunks_sent = 0, callback_samples_sent = 0;
  uint64_t callback_chunks_dropped = 0, callback_samples_dropped = 0;
  uint64_t callback_chunks_closed = 0, callback_samples_closed = 0;
  uint64_t task_chunks_received = 0, task_samples_received = 0;
  uint64_t task_chunks_buffered = 0, task_samples_buffered = 0;
  uint64_t task_chunks_skipped_paused = 0, task_samples_skipped_paused = 0;
  uint64_t pending_chunks = 0, pending_samples = 0;
  uint64_t max_pending_chunks = 0, max_pending_samples = 0;
  bool backlog_abort_requested = false;
  uint64_t backlog_abort_pending_samples = 0, backlog_abort_max_pending_samples = 0,
           backlog_abort_hard_limit_samples = 0;
  std::optional<CaptureTerminalReason> terminal_reason;
};

struct CaptureDeficits {
  uint64_t handoff_received_deficit_samples = 0;
  uint64_t final_buffer_deficit_samples = 0;
  uint64_t task_unbuffered_deficit_samples = 0;
  uint64_t final_buffer_missing_buffered_samples = 0;
  float duration_deficit_s = 0;
};

CaptureDeficits capture_deficits(const CaptureHandoffSnapshot& s, uint64_t audio_samples,
                                 float wall_duration_s, float duration_s);

bool capture_integrity_failed(const CaptureHandoffSnapshot& s, const CaptureDeficits& d);

// None for a complete capture; otherwise why it ended incomplete. Logs the integrity summary (and
// failure) when a snapshot exists.
std::optional<CaptureTerminalReason> capture_incomplete_reason(
    const std::optional<CaptureHandoffSnapshot>& snapshot, uint64_t audio_samples, float wall_duration_s,
    float duration_s, DrainOutcome drain, uint64_t session_id);

// The message the user sees for an incomplete capture.
std::string incomplete_capture_message(CaptureTerminalReason reason, bool backlog_abort_requested);

struct AudioMeasures {
  float rms = 0, peak = 0, active_ratio = 0, visual_peak = 0;
};
AudioMeasures measure_audio(const std::vector<float>& samples);

struct AudioCliff {
  std::size_t window_index = 0;
  uint64_t ms_into_recording = 0;
  float prev_rms = 0, curr_rms = 0, ratio = 0;
};
// Sudden level jumps between 100 ms windows (at most 20); only logged by the stop.
std::vector<AudioCliff> scan_audio_cliffs(const std::vector<float>& samples, uint64_t session_id);

enum class SpeechVerdict { Yes, No, Unknown };

struct SpeechSummary {
  SpeechVerdict speech_detected = SpeechVerdict::Unknown;
  std::optional<float> speech_gate_ratio;
  std::size_t speech_gate_samples = 0;
  std::size_t total_samples = 0;
};

// The speech summary from per-frame speech probabilities of 256-sample frames: speech time counts
// frames at >= 0.5 that lie wholly inside the buffer; the scan stops at the first frame >= 0.3.
SpeechSummary summarize_speech_from_frames(const std::vector<float>& frame_probabilities,
                                           std::size_t total_samples);

inline bool speech_gate_passed(const SpeechSummary& s) {
  return s.speech_detected == SpeechVerdict::Yes;
}

// Result of stopping the decoder's capture without a transcription: none when no decoder is loaded,
// else success or the error text.
using StopDecoderCapture = std::function<std::optional<std::optional<std::string>>()>;

// The stop-stage gate: true when recognition may run. When closed, logs and stops the decoder's
// capture; the stop then continues with an empty transcript.
bool run_speech_gate(uint64_t session_id, float audio_duration_s, const SpeechSummary& summary,
                     const StopDecoderCapture& stop_decoder_capture);

uint32_t trailing_guard_ms(bool native_cue_on);
uint32_t leading_guard_ms(std::optional<bool> recorded_start_cue_guard, bool native_cue_on,
                          const std::optional<std::string>& recording_type);

// Whether the buffer holds speech, asked lazily by the recovery stages and computed once.
class LazySpeechConfirmation {
 public:
  // The analysis gives a verdict or none when it cannot decide.
  using Analyzer = std::function<std::optional<bool>(const std::vector<float>& samples, uint32_t sample_rate,
                                                     uint32_t leading_guard_ms, uint32_t trailing_guard_ms)>;

  LazySpeechConfirmation(std::shared_ptr<const std::vector<float>> buffer, bool loudness_normalized,
                         float scalar, uint32_t leading_guard_ms, uint32_t trailing_guard_ms, bool fallback,
                         Analyzer analyzer);

  bool get();

 private:
  std::shared_ptr<const std::vector<float>> buffer_;
  bool loudness_normalized_;
  float scalar_;
  uint32_t leading_guard_ms_;
  uint32_t trailing_guard_ms_;
  bool fallback_;
  Analyzer analyzer_;
  std::mutex mu_;
  std::optional<bool> cached_;
};

}  // namespace tivro::commands::recording
