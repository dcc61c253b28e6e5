#pragma once
// Doubles of the stop pipeline's neighbours for tests and the benchmark: a scripted application
// state and capture, a decoder that returns a fixed transcript and a clean-up engine that
// capitalises it.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/recording/stop.h"
#include "core/ascii.h"

namespace tivro::commands::recording::stop_doubles {

class FakeStopEnvironment : public StopEnvironment {
 public:
  std::optional<uint64_t> current_session_id() override { return session; }
  bool try_claim_recording_terminal(uint64_t id) override {
    std::lock_guard lock(mu);
    if (claimed == id) return false;
    claimed = id;
    return true;
  }
  void release_terminal_claim(uint64_t id) override {
    std::lock_guard lock(mu);
    if (claimed == id) claimed.reset();
    ++claim_releases;
  }
  bool take_ask_box_claim(uint64_t) override { return ask_box; }
  bool take_meeting_chat_claim(uint64_t) override { return false; }
  UploadExpected recording_cloud_asr_upload_expected(uint64_t) override { return upload_expected; }
  std::optional<std::string> recording_local_fallback(uint64_t) override { return std::nullopt; }
  void clear_recording_session() override { ++sessions_cleared; }
  bool is_session_cancelled(uint64_t) override { return false; }
  uint64_t account_generation() override { return generation_after_teardown; }
  std::optional<uint64_t> account_generation_at_start(uint64_t) override { return 1; }

  std::expected<void, RecordingError> teardown_interface() override { return {}; }
  std::expected<void, RecordingError> sync_unified_hotkey_toggle() override {
    if (sync_error) return core::fail(RecordingErrorKind::Interface, *sync_error);
    return {};
  }
  std::optional<std::string> recording_audio_pipeline() override { return pipeline; }
  std::expected<void, RecordingError> stop_capture() override {
    capture_stopped = true;
    if (capture_error) return core::fail(RecordingErrorKind::Capture, *capture_error);
    return {};
  }
  DrainOutcome drain_recording_audio_task() override { return drain; }
  std::optional<CaptureHandoffSnapshot> handoff_snapshot() override { return snapshot; }
  std::expected<void, RecordingError> stop_preview_decoder() override { return {}; }
  std::optional<float> wall_duration_s() override { return static_cast<float>(samples.size()) / 16000.0f; }

  std::expected<StopSessionInputs, RecordingError> read_session_inputs() override { return inputs; }
  std::expected<std::vector<float>, RecordingError> take_recording_buffer() override { return samples; }

  SpeechSummary summarize_speech_activity(const std::vector<float>& s) override {
    SpeechSummary out;
    out.total_samples = s.size();
    out.speech_detected = speech ? SpeechVerdict::Yes : SpeechVerdict::No;
    out.speech_gate_ratio = speech ? 0.5f : 0.0f;
    return out;
  }
  std::optional<bool> analyze_speech_evidence(const std::vector<float>&, uint32_t, uint32_t) override {
    return speech;
  }
  LoudnessReport normalize_for_final_asr(std::vector<float>&) override { return {}; }
  std::optional<std::optional<std::string>> stop_decoder_capture_without_transcription() override {
    ++decoder_capture_stops;
    return std::optional<std::string>();
  }
  LanguageDetectors language_detectors() override { return {}; }
  BundleClass classify_bundle(const std::string&) override { return BundleClass::Other; }
  std::expected<void, RecordingError> set_current_llm_mode(const std::string& m) override {
    written_mode = m;
    return {};
  }
  std::expected<void, RecordingError> set_current_destination(const std::string& d) override {
    destination = d;
    return {};
  }
  void update_performance_metrics(uint64_t, std::size_t n) override { metrics_samples = n; }
  void store_last_stop_timings(const std::string& json) override { last_timings = json; }
  bool show_no_sound_notice(const std::optional<std::string>&, float) override { return false; }
  std::string draft_clean(const std::string& text, const std::optional<std::string>&) override {
    return text;
  }
  std::string destination_delivery_mode(const std::string&) override { return "none"; }
  void show_assistant_panel_payload(const std::string& payload) override {
    panel_payloads.push_back(payload);
  }
  void refresh_app_context_async(uint64_t ms) override { refreshed_after_ms = ms; }
  void remember_app_language_prefill_hint(const std::string& bundle, const std::string& language) override {
    remembered = {bundle, language};
  }
  std::expected<void, RecordingError> dispatch_recording_state_update(const std::string& mode,
                                                                      const std::string& dest) override {
    hud = {mode, dest};
    return core::fail(RecordingErrorKind::Interface, "overlay gone");
  }

  std::mutex mu;
  std::optional<uint64_t> session = 7;
  std::optional<uint64_t> claimed;
  int claim_releases = 0;
  bool ask_box = false;
  UploadExpected upload_expected = UploadExpected::No;
  int sessions_cleared = 0;
  uint64_t generation_after_teardown = 1;
  std::optional<std::string> sync_error;
  std::optional<std::string> pipeline;
  bool capture_stopped = false;
  std::optional<std::string> capture_error;
  DrainOutcome drain = DrainOutcome::Drained;
  std::optional<CaptureHandoffSnapshot> snapshot;
  StopSessionInputs inputs;
  std::vector<float> samples;
  bool speech = true;
  int decoder_capture_stops = 0;
  std::optional<std::string> written_mode;
  std::string destination;
  std::size_t metrics_samples = 0;
  std::string last_timings;
  std::optional<uint64_t> refreshed_after_ms;
  std::optional<std::pair<std::string, std::string>> remembered;
  std::optional<std::pair<std::string, std::string>> hud;
  std::vector<std::string> panel_payloads;
};

class FixedDecoder : public FinalAsrDecoder {
 public:
  explicit FixedDecoder(std::string text) : text_(std::move(text)) {}
  bool present() override { return true; }
  bool ready_for_model(const std::string&) override { return true; }
  std::expected<void, RecordingError> initialize_for_model(const std::string&) override { return {}; }
  void set_initial_prompt(const std::optional<std::string>&) override {}
  std::expected<std::optional<RecognitionOutput>, RecordingError> finish_native_capture_stream(
      std::size_t, std::size_t) override {
    return std::nullopt;
  }
  std::expected<void, RecordingError> stop_recording_before_external_transcription() override { return {}; }
  std::expected<RecognitionOutput, RecordingError> transcribe_external_buffer(
      const std::vector<float>&, const std::optional<std::string>&, bool) override {
    ++calls;
    if (error) return core::fail(RecordingErrorKind::Engine, *error);
    return RecognitionOutput{text_, {}};
  }
  std::optional<std::string> last_detected_language() override { return "en"; }
  std::atomic<int> calls{0};
  std::optional<std::string> error;

 private:
  std::string text_;
};

class UppercaseCleanup : public CleanupEngine {
 public:
  LlmPostProcessResult run_llm_post_process_guarded(const CleanupRequest& request, std::stop_token) override {
    ++calls;
    LlmPostProcessResult r;
    r.llm_attempted = true;
    r.text = request.input_text;
    if (fail) return r;
    r.text = core::ascii_upper(r.text);
    r.llm_applied = true;
    r.model_used = "stand-in";
    return r;
  }
  std::expected<void, RecordingError> ensure_llm_initialized() override { return {}; }
  void prefill_before_local_cleanup(const CleanupRequest&) override { ++prefills; }
  std::atomic<int> calls{0};
  std::atomic<int> prefills{0};
  bool fail = false;
};

class CountingRescueSink : public RescueSink {
 public:
  void save_rescued_capture(RescuedCapture c) override {
    std::lock_guard lock(mu);
    saved.push_back(std::move(c));
  }
  bool session_cancel_in_flight(uint64_t) override { return false; }
  std::mutex mu;
  std::vector<RescuedCapture> saved;
};

}  // namespace tivro::commands::recording::stop_doubles
