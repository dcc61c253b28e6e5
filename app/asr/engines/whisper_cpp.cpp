#include "app/asr/engines/whisper_cpp.h"

#include <chrono>
#include <filesystem>

#include "app/base/language.h"
#include "app/utils/memory.h"
#include "app/whisper/vad.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::asr::engines {

namespace ca = core::asr;

namespace {

TIVRO_DEFINE_LOGGER("tivro::asr::engines::whisper_cpp");

constexpr float kSampleRate = 16000.0f;

ca::AsrError caused(ca::AsrErrorKind kind, const std::string& message, const core::ErrorText& cause) {
  return ca::AsrError{kind, message + ": " + cause.message};
}

std::string opt_debug(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

bool ends_sentence(std::string_view word) {
  std::string t = std::string(core::ascii_trim(word));
  for (std::string_view end : {".", "!", "?", "…", "。", "！", "？"})
    if (t.ends_with(end)) return true;
  return false;
}

}  // namespace

std::vector<ca::AsrSegment> segments_from_words(const std::vector<ca::AsrWord>& words) {
  std::vector<ca::AsrSegment> out;
  std::vector<ca::AsrWord> group;
  auto close = [&] {
    if (group.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < group.size(); ++i) text += (i ? " " : "") + group[i].word;
    text = std::string(core::ascii_trim(text));
    if (!text.empty()) {
      ca::AsrSegment seg;
      seg.text = text;
      seg.start_ms = group.front().start_ms;
      seg.end_ms = std::max(group.back().end_ms, seg.start_ms + 1);
      seg.words = group;
      out.push_back(std::move(seg));
    }
    group.clear();
  };
  for (const auto& w : words) {
    if (!group.empty()) {
      const auto& last = group.back();
      std::uint64_t gap = w.start_ms > last.end_ms ? w.start_ms - last.end_ms : 0;
      if (gap > 1199 || ends_sentence(last.word)) close();
    }
    group.push_back(w);
  }
  close();
  return out;
}

WhisperCppEngine::WhisperCppEngine(ca::EngineConfig config) : config_(std::move(config)) {
  logger()->info("Creating WhisperCpp engine with config: {}", ca::to_debug_string(config_));
}

bool WhisperCppEngine::is_loaded() const {
  if (!model_loaded_.load()) return false;
  std::lock_guard l(engine_mutex_);
  return engine_ != nullptr;
}

ca::EngineConfig WhisperCppEngine::get_config() const {
  std::lock_guard l(config_mutex_);
  return config_;
}

ca::EngineInfo WhisperCppEngine::get_engine_info() const {
  return ca::EngineInfo{"whisper.cpp", "0.15", {"gguf"}, {"cpu", "metal", "coreml", "cuda"}, true, false};
}

ca::AsrResult<void> WhisperCppEngine::load_model(const ca::ModelFiles& files) {
  logger()->info(
      "Loading WhisperCpp model: ModelFiles {{ main_file: {:?}, additional_files: {}, format: {:?}, "
      "model_id: {:?} }}",
      files.main_file.string(), files.additional_files.size(), files.format, files.model_id);
  if (files.format != "gguf")
    return std::unexpected(ca::AsrError{ca::AsrErrorKind::Unsupported,
                                        "WhisperCpp engine only supports GGUF format, got: " + files.format});
  std::error_code ec;
  if (!std::filesystem::exists(files.main_file, ec))
    return std::unexpected(
        ca::AsrError{ca::AsrErrorKind::Model, "Model file not found: \"" + files.main_file.string() + "\""});
  const auto cfg = get_config();
  whisper::WhisperConfig wc;
  // An absolute path keeps the model's folder (where the voice-activity model is installed) fixed,
  // whatever the working folder is at decode time.
  wc.model_path = std::filesystem::absolute(files.main_file, ec);
  if (ec) wc.model_path = files.main_file;
  wc.temperature = 0.0f;
  wc.beam_size = 1;
  if (cfg.n_threads > 0) wc.n_threads = std::int32_t(cfg.n_threads);
  wc.use_gpu = cfg.use_gpu;
  wc.translate = false;
  wc.auto_detect_language = false;
  wc.decode_preset = whisper::DecodePreset::Fast;
  logger()->debug("Created whisper config: {}", whisper::to_debug_string(wc));

  std::unique_ptr<whisper::WhisperEngine> fresh;
  try {
    fresh = std::make_unique<whisper::WhisperEngine>(wc);
  } catch (const std::exception& e) {
    return std::unexpected(
        ca::AsrError{ca::AsrErrorKind::Model, std::string("Failed to create WhisperEngine: ") + e.what()});
  }
  if (auto r = fresh->load_model(wc.model_path); !r)
    return std::unexpected(
        caused(ca::AsrErrorKind::Model, "Failed to load model into WhisperEngine", r.error()));
  {
    std::unique_ptr<whisper::WhisperEngine> old;
    std::lock_guard l(engine_mutex_);
    old = std::exchange(engine_, std::move(fresh));
  }
  if (auto w = pre_warm(); !w)
    logger()->warn("WhisperCpp engine pre-warm failed (non-blocking): {}", w.error().message);
  {
    std::lock_guard l(config_mutex_);
    config_.model_id = files.model_id;
  }
  model_loaded_.store(true);
  logger()->info("WhisperCpp model loaded successfully: {}", files.model_id);
  return {};
}

ca::AsrResult<void> WhisperCppEngine::pre_warm() {
  logger()->info("Pre-warming WhisperCpp engine...");
  std::lock_guard l(engine_mutex_);
  return pre_warm_locked();
}

ca::AsrResult<void> WhisperCppEngine::pre_warm_locked() {
  if (!engine_)
    return std::unexpected(ca::AsrError{ca::AsrErrorKind::NotLoaded, "Cannot pre-warm: no model loaded"});
  static const std::vector<float> warmup(3200, 0.0f);
  if (auto r = engine_->transcribe(warmup, std::nullopt)) {
    logger()->info("WhisperCpp engine pre-warmed successfully");
  } else {
    logger()->warn("Pre-warm failed (non-critical): {}", r.error().message);
  }
  engine_->reset_state();
  if (auto r = engine_->ensure_state_ready(); !r)
    return core::fail(ca::AsrErrorKind::Failed, r.error().message);
  return {};
}

ca::AsrResult<void> WhisperCppEngine::prepare_for_recording() {
  std::lock_guard l(engine_mutex_);
  if (!engine_) return {};
  if (auto r = engine_->ensure_state_ready(); !r)
    return core::fail(ca::AsrErrorKind::Failed, r.error().message);
  return {};
}

void WhisperCppEngine::set_initial_prompt(std::optional<std::string> prompt) {
  std::lock_guard l(engine_mutex_);
  if (engine_) engine_->set_initial_prompt(std::move(prompt));
}

ca::AsrResult<ca::AsrTranscription> WhisperCppEngine::transcribe_file(const std::filesystem::path& path,
                                                                      ca::TranscribeOptions options) {
  // The options' debug form shows the full-audio copy by its length only: no user audio in logs.
  logger()->debug("WhisperCpp transcribing file: {} with options: {}", path.string(),
                  ca::to_debug_string(options));
  return std::unexpected(ca::AsrError{ca::AsrErrorKind::Unsupported,
                                      "File transcription not yet implemented - use transcribe_buffer"});
}

ca::AsrResult<ca::AsrTranscription> WhisperCppEngine::transcribe_buffer(std::span<const float> samples,
                                                                        ca::TranscribeOptions options) {
  const auto started = std::chrono::steady_clock::now();
  const float duration = float(samples.size()) / kSampleRate;
  logger()->info("Transcribing with WhisperCpp engine: {}", get_config().model_id);
  logger()->debug("WhisperCpp transcribing buffer: {} samples ({:.1f}s) with auto_detect: {}", samples.size(),
                  duration, options.auto_detect_language);

  std::lock_guard l(engine_mutex_);
  if (!engine_)
    return std::unexpected(ca::AsrError{ca::AsrErrorKind::NotLoaded,
                                        "WhisperCpp engine not loaded - please load a model first"});
  auto& engine = *engine_;

  // 3. Voice-activity detection only for very long recordings.
  const bool vad_requested = options.enable_vad && duration >= kLongRecordingSecs;
  bool vad_available = false;
  if (vad_requested) {
    if (!options.fallback_full_audio) options.fallback_full_audio.emplace(samples.begin(), samples.end());
    const auto folder = engine.config().model_path.parent_path();
    auto installed = folder.empty() ? whisper::WhisperResult<std::filesystem::path>(core::error_text(
                                          "the model path has no folder for the voice-activity model"))
                                    : whisper::ensure_builtin_vad_model(folder);
    if (installed) {
      engine.set_vad_runtime(whisper::recommended_runtime_config(*installed));
      engine.set_vad_enabled(true);
      vad_available = true;
      logger()->info("Whisper VAD enabled for long recording ({:.1f}s)", duration);
    } else {
      logger()->warn("Whisper VAD unavailable; continuing without VAD: {}", installed.error().message);
      engine.set_vad_runtime(std::nullopt);
      engine.set_vad_enabled(false);
    }
  } else {
    engine.set_vad_runtime(std::nullopt);
    engine.set_vad_enabled(false);
  }

  // 4. Strategy report for long clips.
  if (duration >= kLongRecordingSecs) {
    const char* strategy = !vad_requested  ? "whisper_internal_windowing"
                           : vad_available ? "whisper_vad_segmented_with_full_audio_fallback"
                                           : "whisper_internal_windowing_vad_unavailable";
    core::log::get("tivro::local_asr")
        ->info(
            "Local ASR decode strategy engine=whisper_cpp audio_duration_s={} vad_requested={} "
            "vad_runtime_available={} strategy={}",
            duration, vad_requested, vad_available, strategy);
  }

  // 5. Per-call settings.
  std::optional<std::vector<float>> full_audio = std::move(options.fallback_full_audio);
  options.fallback_full_audio.reset();
  whisper::WhisperEngine::Fallback fallback;
  if (full_audio) fallback = std::span<const float>(*full_audio);
  const auto allowlist = options.language_allowlist;
  const auto history = options.language_history;
  engine.set_translate(options.translate);
  engine.set_decode_preset(options.multilingual_safety ? whisper::DecodePreset::Safe
                                                       : whisper::DecodePreset::Fast);

  // 6-7. Language hint; a change drops the decoding state.
  std::optional<std::string> hint;
  if (options.language) {
    auto n = language::normalize_language_code(*options.language);
    if (!n.empty()) hint = n;
  }
  if (!hint && options.auto_detect_language) hint = "auto";
  {
    std::lock_guard hl(hint_mutex_);
    if (hint != last_language_hint_) {
      logger()->debug("Whisper language hint changed from {} to {}; resetting state",
                      opt_debug(last_language_hint_), opt_debug(hint));
      engine.reset_state();
      last_language_hint_ = hint;
    }
  }

  // 8. Decode.
  whisper::WhisperResult<whisper::WhisperTranscription> result;
  const char* failure;
  if (options.enable_timestamps) {
    logger()->debug("Collecting word confidences for streaming preview");
    // The allow-list and history go along so that a low-confidence retry still prefers the
    // user's languages on long (timestamped) recordings.
    result =
        engine.transcribe_with_word_confidences(samples, fallback, options.language ? options.language : hint,
                                                options.auto_detect_language, allowlist, history);
    failure = "Failed to transcribe with confidences";
  } else if (options.auto_detect_language) {
    logger()->debug("Using auto-detection for language");
    result = engine.transcribe_with_auto_detect(samples, fallback, allowlist, history);
    failure = "Failed to transcribe with auto-detection";
  } else if (options.language) {
    logger()->debug("Using specific language: {}", *options.language);
    result = engine.transcribe_with_language(samples, fallback, options.language, allowlist, history);
    failure = "Failed to transcribe with specific language";
  } else {
    logger()->debug("Using default transcription (no language specified)");
    result = engine.transcribe(samples, fallback);
    failure = "Failed to transcribe audio";
  }
  if (!result) return std::unexpected(caused(ca::AsrErrorKind::Failed, failure, result.error()));

  // 9-10. Result.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::uint64_t processing_ms =
      std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const double rtf = duration > 0 ? (double(processing_ms) / 1000.0) / double(duration) : 0.0;
  logger()->info(
      "WhisperCpp transcription completed: {:.1f}s audio → {}ms processing (RTF: {:.3f}), "
      "detected_language={}",
      duration, processing_ms, rtf, opt_debug(result->language));

  ca::AsrTranscription out;
  out.text = result->text;
  out.language = result->language;
  out.processing_ms = processing_ms;
  if (result->words && !result->words->empty()) {
    std::vector<ca::AsrWord> words;
    for (const auto& w : *result->words)
      words.push_back(ca::AsrWord{w.text, std::nullopt, w.start_ms, w.end_ms, w.confidence});
    out.segments = segments_from_words(words);
  } else if (!std::string(core::ascii_trim(result->text)).empty()) {
    ca::AsrSegment seg;
    seg.text = result->text;
    seg.start_ms = 0;
    seg.end_ms = std::uint64_t(double(samples.size()) * 1000.0 / double(kSampleRate));
    out.segments.push_back(std::move(seg));
  }
  return out;
}

ca::AsrResult<void> WhisperCppEngine::maybe_recycle_after_long_run(float clip_secs) {
  std::lock_guard cl(cumulative_mutex_);
  cumulative_audio_secs_ += clip_secs;
  if (clip_secs >= kRecycleClipSecs || cumulative_audio_secs_ >= kRecycleTotalSecs) {
    {
      std::lock_guard l(engine_mutex_);
      if (engine_) {
        engine_->reset_state();
        logger()->info("Recycled Whisper state after {:.1f}s cumulative audio (clip {:.1f}s)",
                       cumulative_audio_secs_, clip_secs);
      }
    }
    cumulative_audio_secs_ = 0.0f;
    utils::memory::release_memory_to_os();
  }
  return {};
}

std::optional<whisper::WhisperConfig> WhisperCppEngine::whisper_config() const {
  std::lock_guard l(engine_mutex_);
  if (!engine_) return std::nullopt;
  return engine_->config();
}

std::optional<bool> WhisperCppEngine::whisper_vad_enabled() const {
  std::lock_guard l(engine_mutex_);
  if (!engine_) return std::nullopt;
  return engine_->vad_enabled();
}

const whisper::native::Context* WhisperCppEngine::native_context() const {
  std::lock_guard l(engine_mutex_);
  return engine_ ? engine_->native_context() : nullptr;
}

float WhisperCppEngine::cumulative_audio_secs() const {
  std::lock_guard l(cumulative_mutex_);
  return cumulative_audio_secs_;
}

}  // namespace tivro::asr::engines
