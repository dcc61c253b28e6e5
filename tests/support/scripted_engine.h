#pragma once
// A speech engine for tests: records every call it receives and answers from a script.

#include <mutex>
#include <string>
#include <vector>

#include "core/asr/engine.h"

namespace tivro::testing {

class ScriptedEngine : public core::asr::AsrEngine {
 public:
  using AsrResultT = core::asr::AsrResult<core::asr::AsrTranscription>;

  struct Call {
    std::size_t samples = 0;
    core::asr::TranscribeOptions options;
    std::vector<std::string> vocabulary;
  };

  explicit ScriptedEngine(core::asr::EngineType type = core::asr::EngineType::WhisperCpp, bool native = false)
      : native_(native) {
    config_.engine_type = type;
    config_.model_id = "test-model";
  }

  // Script.
  std::string text = "hello world";
  std::optional<std::string> language = "en";
  std::optional<std::string> fail_transcribe;
  std::optional<std::string> fail_recycle;
  std::optional<std::string> fail_begin;
  std::optional<std::string> fail_push_after;  // fails the push once this many samples went in
  std::size_t fail_push_threshold = 0;
  std::optional<std::string> fail_finish;

  // Observations.
  std::vector<Call> transcriptions;
  std::vector<std::optional<std::string>> prompts;
  std::vector<std::vector<std::string>> vocabularies;
  std::vector<float> recycled;
  std::uint64_t native_pushed = 0;
  int begins = 0, finishes = 0, cancels = 0;
  bool stream_open = false;
  core::asr::TranscribeOptions stream_options;

  AsrResultT transcribe_file(const std::filesystem::path&, core::asr::TranscribeOptions) override {
    return core::fail(core::asr::AsrErrorKind::Unsupported, "not used");
  }
  AsrResultT transcribe_buffer(std::span<const float> samples,
                               core::asr::TranscribeOptions options) override {
    transcriptions.push_back({samples.size(), std::move(options), pending_vocab_});
    if (fail_transcribe) return core::fail(core::asr::AsrErrorKind::Failed, *fail_transcribe);
    core::asr::AsrTranscription result;
    result.text = text;
    result.language = language;
    core::asr::AsrSegment segment;
    segment.text = text;
    segment.words = std::vector<core::asr::AsrWord>{{"hello", {}, 0, 100, 0.9f}};
    result.segments.push_back(segment);
    return result;
  }
  core::asr::AsrResult<void> load_model(const core::asr::ModelFiles&) override { return {}; }
  bool is_loaded() const override { return true; }
  core::asr::EngineConfig get_config() const override { return config_; }
  core::asr::AsrResult<void> pre_warm() override { return {}; }
  core::asr::EngineInfo get_engine_info() const override { return {"scripted", "1", {}, {}, true, native_}; }
  bool supports_native_capture_stream() const override { return native_; }
  core::asr::AsrResult<void> begin_native_capture_stream(core::asr::TranscribeOptions o) override {
    ++begins;
    stream_options = std::move(o);
    if (fail_begin) return core::fail(core::asr::AsrErrorKind::Failed, *fail_begin);
    stream_open = true;
    native_pushed = 0;
    return {};
  }
  core::asr::AsrResult<void> push_native_capture_samples(std::span<const float> s) override {
    if (fail_push_after && native_pushed >= fail_push_threshold)
      return core::fail(core::asr::AsrErrorKind::Failed, *fail_push_after);
    native_pushed += s.size();
    return {};
  }
  AsrResultT finish_native_capture_stream() override {
    ++finishes;
    stream_open = false;
    if (fail_finish) return core::fail(core::asr::AsrErrorKind::Failed, *fail_finish);
    return core::asr::AsrTranscription{.text = "streamed", .language = "de"};
  }
  core::asr::AsrResult<void> cancel_native_capture_stream() override {
    ++cancels;
    stream_open = false;
    return {};
  }
  core::asr::AsrResult<void> set_custom_vocabulary(const std::vector<std::string>& terms) override {
    vocabularies.push_back(terms);
    pending_vocab_ = terms;
    return {};
  }
  core::asr::AsrResult<void> maybe_recycle_after_long_run(float secs) override {
    recycled.push_back(secs);
    if (fail_recycle) return core::fail(core::asr::AsrErrorKind::Failed, *fail_recycle);
    return {};
  }
  void set_initial_prompt(std::optional<std::string> prompt) override { prompts.push_back(prompt); }

 private:
  bool native_;
  core::asr::EngineConfig config_;
  std::vector<std::string> pending_vocab_;
};

}  // namespace tivro::testing
