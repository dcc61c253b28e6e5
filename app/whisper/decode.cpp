// Transcription: an ordered list of decoding plans, each with a fresh or reused decoding state and

#include "core/ascii.h"
#include "core/enum_text.h"
#include "core/utf8.h"
// slightly different parameters, watching the runtime's log for the temperature-fallback signal,
// checking the confidence of the detected language, and one last safe retry when no plan yielded a
// result. Transcripts are never logged, only their length.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "app/whisper/engine.h"
#include "app/whisper/native.h"
#include "app/whisper/vad.h"
#include "core/log.h"

namespace tivro::whisper {

namespace {

using Clock = std::chrono::steady_clock;

TIVRO_DEFINE_LOGGER("tivro::whisper::engine");

constexpr float kLanguageConfidence = 0.5f;
constexpr float kShortClipSecs = 5.0f;

enum class Plan : std::uint8_t { Primary, VadFullAudio, NoContext };

std::string_view plan_name(Plan plan) {
  static constexpr auto kTexts =
      core::make_enum_texts<Plan>("Plan", "primary", "vad-full-audio", "no-context");
  return kTexts.text(plan);
}

// Silence around the clip: `lead` zeros, the samples, then zeros up to n + `total_extra`.
std::vector<float> pad_audio(std::span<const float> samples, std::size_t lead, std::size_t total_extra) {
  std::vector<float> out(samples.size() + total_extra, 0.0f);
  std::copy(samples.begin(), samples.end(), out.begin() + static_cast<std::ptrdiff_t>(lead));
  return out;
}

// The runtime's log reaches the program only while a plan decodes; the flag is that decode's
// temperature-fallback signal. Decodes are serialised around the process-wide hook so the hook never
// points at a flag that is gone.
std::mutex g_hook_mutex;

void log_hook(int, const char* text, void* user_data) {
  if (text == nullptr || user_data == nullptr) return;
  try {
    std::string_view line(text);
    if (!core::is_valid_utf8(line)) return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    logger()->debug("whisper.cpp: {}", line);
    if (line.find("failed to decode with temperature") != std::string_view::npos) {
      static_cast<std::atomic<bool>*>(user_data)->store(true);
    }
  } catch (const std::exception& e) {
    logger()->error("Whisper log callback panicked; log line ignored: {}", e.what());
  } catch (...) {
    logger()->error("Whisper log callback panicked; log line ignored: {}", "unknown failure");
  }
}

const std::string_view kBlank = " \t\r\n\f\v";
constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

std::string_view strip_leading_mark(std::string_view s) {
  if (s.starts_with(kWordMark)) s.remove_prefix(kWordMark.size());
  return s;
}

bool is_special_token(std::string_view text) {
  auto t = std::string(core::ascii_trim(text));
  std::string_view s = strip_leading_mark(t);
  if (s.starts_with("<|") && s.ends_with("|>")) return true;
  if (s.starts_with("[_") && s.size() >= 4 && s.ends_with("]")) {
    for (char c : s.substr(2, s.size() - 3)) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
  }
  return false;
}

bool begins_word(std::string_view text) {
  return text.starts_with(kWordMark) ||
         (!text.empty() && kBlank.find(text.front()) != std::string_view::npos);
}

struct OpenWord {
  std::string text;
  std::uint64_t start = 0, end = 0;
  double sum = 0;
  int count = 0;
  bool open = false;
};

void close_word(OpenWord& w, std::vector<WhisperWord>& out) {
  if (w.open) {
    auto text = std::string(core::ascii_trim(w.text));
    if (!text.empty()) {
      float conf = w.count == 0 ? 0.0f : static_cast<float>(w.sum / w.count);
      out.push_back({text, w.start, w.end, std::clamp(conf, 0.0f, 1.0f)});
    }
  }
  w = {};
}

std::vector<WhisperWord> read_words(const native::Context* ctx, const native::State* state, int n_segments,
                                    std::uint64_t lead_ms) {
  std::vector<WhisperWord> words;
  for (int seg = 0; seg < n_segments; ++seg) {
    OpenWord w;
    const int n_tokens = native::full_n_tokens_from_state(state, seg);
    for (int t = 0; t < n_tokens; ++t) {
      const char* raw = native::full_get_token_text_from_state(ctx, state, seg, t);
      std::string text = raw != nullptr && core::is_valid_utf8(raw) ? raw : "";
      auto data = native::full_get_token_data_from_state(state, seg, t);
      float p = std::clamp(native::full_get_token_p_from_state(state, seg, t), 0.0f, 1.0f);
      auto to_ms = [&](std::int64_t ticks) {
        auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ticks * 10, 0));
        return ms > lead_ms ? ms - lead_ms : 0;
      };
      const std::uint64_t start = to_ms(data.t0), end = to_ms(data.t1);
      const bool begins = begins_word(text);
      if (std::string(core::ascii_trim(text)).empty()) {
        if (begins) close_word(w, words);
        continue;
      }
      if (is_special_token(text)) {
        close_word(w, words);
        continue;
      }
      std::string piece = text;
      std::replace(piece.begin(), piece.end(), '\n', ' ');
      std::replace(piece.begin(), piece.end(), '\r', ' ');
      std::string_view view = strip_leading_mark(piece);
      auto first = view.find_first_not_of(kBlank);
      view = first == std::string_view::npos ? std::string_view() : view.substr(first);
      if (view.empty()) {
        if (begins) close_word(w, words);
        continue;
      }
      if (begins || !w.open) {
        close_word(w, words);
        w.open = true;
        w.start = start;
      }
      w.text += view;
      w.end = end;
      w.sum += p;
      ++w.count;
    }
    close_word(w, words);
  }
  return words;
}

}  // namespace

struct WhisperEngine::Call {
  Clock::time_point started;
  float d = 0;
  std::optional<std::string> language;
  bool auto_detect = false;
  bool collect_words = false;
};

namespace {

struct Timings {
  double decode = 0, prepare = 0;
};

WhisperResult<WhisperTranscription> read_result(const native::Context* ctx, const native::State* state,
                                                std::string_view label,
                                                const std::optional<std::string>& given, bool auto_detect,
                                                bool collect_words, const WhisperConfig& config, float d,
                                                Clock::time_point started, Timings timings,
                                                std::uint64_t lead_ms) {
  const auto read_started = Clock::now();
  const int n = native::full_n_segments_from_state(state);
  logger()->debug("Found {} segments during {} attempt", n, label);
  std::vector<std::string> kept;
  for (int i = 0; i < n; ++i) {
    const char* raw = native::full_get_segment_text_from_state(state, i);
    if (raw == nullptr) return core::error_text(fmt::format("Failed to get segment {}", i));
    if (!core::is_valid_utf8(raw)) return core::error_text("Failed to get segment text");
    logger()->debug("Segment {} ({}): {} chars", i, label, core::utf8_length(raw));
    auto text = std::string(core::ascii_trim(raw));
    if (!text.empty()) kept.push_back(std::move(text));
  }
  WhisperTranscription result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result.text += ' ';
    result.text += kept[i];
  }
  const double read = std::chrono::duration<double>(Clock::now() - read_started).count();
  const double total = std::chrono::duration<double>(Clock::now() - started).count();
  const double rtf = d > 0 ? total / d : 0.0;
  logger()->info(
      "Transcription ({}) -> '<redacted:{} chars>' | Total: {:.3f}s | Whisper: {:.3f}s | Params: "
      "{:.3f}s | Segments: {:.3f}s | RTF: {:.3f} | Audio: {}s",
      label, core::utf8_length(result.text), total, timings.decode, timings.prepare, read, rtf, d);
  if (auto_detect) {
    const int id = native::full_lang_id_from_state(state);
    if (id >= 0) {
      if (const char* name = native::lang_str(id)) result.language = name;
    }
  } else {
    result.language = given ? given : config.language;
  }
  if (collect_words) result.words = read_words(ctx, state, n, lead_ms);
  return result;
}

void apply_language(native::FullParams& params, const std::optional<std::string>& fixed, bool auto_detect,
                    const WhisperConfig& config) {
  if (auto_detect) {
    params.language.reset();
    logger()->debug("Auto-detection enabled: language explicitly set to None");
  } else if (fixed) {
    params.language = fixed;
    logger()->debug("Language set to: {}", *fixed);
  } else if (!config.language) {
    params.language.reset();
    logger()->debug("No specific language set, allowing auto-detection");
  } else {
    params.language = config.language;
    logger()->debug("Language set to config default: {}", *config.language);
  }
  params.translate = config.translate;
  params.n_threads = config.n_threads;
}

}  // namespace

WhisperResult<WhisperTranscription> WhisperEngine::transcribe(Samples samples, Fallback fallback) {
  return run(samples, fallback, config().language, false, false, std::nullopt, {});
}

WhisperResult<WhisperTranscription> WhisperEngine::transcribe_with_language(
    Samples samples, Fallback fallback, std::optional<std::string> language,
    std::optional<std::vector<std::string>> allowlist, std::vector<std::string> history) {
  return run(samples, fallback, std::move(language), false, false, std::move(allowlist), std::move(history));
}

WhisperResult<WhisperTranscription> WhisperEngine::transcribe_with_auto_detect(
    Samples samples, Fallback fallback, std::optional<std::vector<std::string>> allowlist,
    std::vector<std::string> history) {
  return run(samples, fallback, std::nullopt, true, false, std::move(allowlist), std::move(history));
}

WhisperResult<WhisperTranscription> WhisperEngine::transcribe_with_word_confidences(
    Samples samples, Fallback fallback, std::optional<std::string> language, bool auto_detect,
    std::optional<std::vector<std::string>> allowlist, std::vector<std::string> history) {
  return run(samples, fallback, std::move(language), auto_detect, true, std::move(allowlist),
             std::move(history));
}

WhisperResult<WhisperTranscription> WhisperEngine::run(Samples samples, Fallback fallback,
                                                       std::optional<std::string> language, bool auto_detect,
                                                       bool collect_words,
                                                       std::optional<std::vector<std::string>> allowlist,
                                                       std::vector<std::string> history) {
  const auto started = Clock::now();
  const std::size_t n = samples.size();
  const float d = static_cast<float>(n) / 16000.0f;
  logger()->debug("Starting transcription of {} samples ({}s audio, auto_detect: {}, collect_tokens: {})", n,
                  d, auto_detect, collect_words);
  const bool vad_on = vad_enabled();
  const auto prepared = pad_audio(samples, 3200, 9600);
  std::optional<std::vector<float>> prepared_fallback;
  if (vad_on && fallback) prepared_fallback = pad_audio(*fallback, 3200, 9600);

  std::lock_guard context_lock(context_mutex_);
  if (!context_) return core::error_text("Model not loaded - please download and load a model first");
  native::Context* ctx = context_.get();
  const std::int32_t audio_ctx_model = model_audio_ctx();

  std::vector<std::string> tried;
  if (language) tried.push_back(core::ascii_lower(*language));
  bool temperature_fallback_seen = false;
  bool fresh_state_retry_done = false;
  // A plan rejected for low language confidence still read a transcript; it is the last resort
  // when every later attempt fails, so that a transcript that existed is not lost.
  std::optional<WhisperTranscription> rejected_result;

  const auto build_params = [&](WhisperConfig w, std::optional<Plan> plan) {
    const bool safe = w.decode_preset == DecodePreset::Safe;
    int beam = w.beam_size;
    if (safe && beam < 3) beam = 2;
    auto params = native::full_default_params(beam >= 2 ? native::SamplingStrategy::BeamSearch
                                                        : native::SamplingStrategy::Greedy);
    if (beam >= 2) {
      params.beam_search.beam_size = beam;
      params.beam_search.patience = 1.0f;
    } else {
      params.greedy.best_of = d < 30.0f ? 2 : 1;
    }
    params.temperature = w.temperature;
    params.temperature_inc = safe ? 0.2f : 0.0f;
    params.suppress_blank = !safe;
    params.suppress_nst = !safe;
    params.no_context = true;
    params.n_max_text_ctx = 0;
    params.audio_ctx = d > 8.0f ? audio_ctx_model : std::min(audio_ctx_model, 1500);
    params.no_timestamps = false;
    params.token_timestamps = true;
    params.print_special = params.print_progress = params.print_realtime = params.print_timestamps = false;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.initial_prompt = w.initial_prompt;
    if (vad_on) {
      auto runtime = vad_runtime();
      if (!runtime) {
        logger()->debug("Whisper VAD enabled but no runtime config is set");
      } else if (!core::is_valid_utf8(runtime->model_path.string())) {
        logger()->warn("Whisper VAD model path contains invalid UTF-8: {}", runtime->model_path.string());
      } else {
        params.vad_model_path = runtime->model_path.string();
        params.vad_params.threshold = runtime->threshold;
        params.vad_params.min_speech_duration_ms = runtime->min_speech_ms;
        params.vad_params.min_silence_duration_ms = runtime->min_silence_ms;
        params.vad_params.max_speech_duration_s = runtime->max_speech_s;
        params.vad_params.speech_pad_ms = runtime->speech_pad_ms;
        params.vad_params.samples_overlap = runtime->samples_overlap;
        params.vad = true;
        logger()->debug(
            "Applied whisper.cpp VAD model {} (threshold {}, min_speech {}ms, min_silence {}ms, pad "
            "{}ms, overlap {}, max_speech {}s)",
            runtime->model_path.string(), runtime->threshold, runtime->min_speech_ms, runtime->min_silence_ms,
            runtime->speech_pad_ms, runtime->samples_overlap, runtime->max_speech_s);
      }
    }
    (void)plan;
    logger()->debug("Audio policy applied: vad_enabled={}, audio_ctx={}, max_text_ctx={}, no_context={}",
                    vad_on, params.audio_ctx, params.n_max_text_ctx, params.no_context);
    return params;
  };

  {
    std::unique_lock state_lock(state_mutex_);
    std::vector<Plan> plans = vad_on ? std::vector{Plan::Primary, Plan::VadFullAudio, Plan::NoContext}
                                     : std::vector{Plan::Primary, Plan::NoContext};
    for (Plan plan : plans) {
      const auto name = plan_name(plan);
      if (vad_on || plan != Plan::Primary) state_.reset();
      if (!state_) {
        const auto t = Clock::now();
        StatePtr state(native::init_state(ctx));
        if (!state) return core::error_text("Failed to create whisper state");
        state_ = std::move(state);
        touch_state();
        logger()->debug("State creation took: {:.3f}s",
                        std::chrono::duration<double>(Clock::now() - t).count());
      }
      bool plan_auto = auto_detect;
      std::optional<std::string> fixed;
      if (plan != Plan::Primary && auto_detect) {
        std::vector<std::string> candidates;
        auto consider = [&](const std::string& raw) {
          auto code = core::ascii_lower(raw);
          if (std::find(tried.begin(), tried.end(), code) != tried.end()) return;
          if (std::find(candidates.begin(), candidates.end(), code) != candidates.end()) return;
          candidates.push_back(code);
        };
        for (auto it = history.rbegin(); it != history.rend(); ++it) consider(*it);
        if (allowlist) {
          for (const auto& code : *allowlist) consider(code);
        }
        if (!candidates.empty()) {
          fixed = candidates.front();
          plan_auto = false;
          tried.push_back(*fixed);
        }
      }
      const auto prepare_started = Clock::now();
      WhisperConfig w = config();
      w.auto_detect_language = plan_auto;
      if (temperature_fallback_seen && w.beam_size < 3) w.beam_size = 2;
      auto params = build_params(w, plan);
      params.no_timestamps = !collect_words;
      params.token_timestamps = collect_words;
      params.print_timestamps = false;
      if (plan == Plan::NoContext) {
        params.no_context = true;
        params.n_max_text_ctx = 0;
        params.temperature = std::min(w.temperature, 0.4f);
        params.logprob_thold = -0.5f;
      }
      apply_language(params, fixed ? fixed : language, plan_auto, w);
      const std::vector<float>* audio = &prepared;
      if (plan == Plan::VadFullAudio) {
        auto folder =
            w.model_path.has_parent_path() ? w.model_path.parent_path() : std::filesystem::path(".");
        auto installed = ensure_builtin_vad_model(folder);
        if (!installed) {
          logger()->warn("VAD fallback requested but model install failed: {}", installed.error().message);
          continue;
        }
        if (!core::is_valid_utf8(installed->string())) {
          logger()->warn("VAD fallback requested but model path is not valid UTF-8: {}", installed->string());
          continue;
        }
        params.vad_model_path = installed->string();
        params.vad_params = native::VadParams{0.5f, 250, 100, FLT_MAX, 30, 0.1f};
        params.vad = true;
        logger()->warn("VAD fallback enabled with upstream defaults (model: {})", installed->string());
        if (prepared_fallback) audio = &*prepared_fallback;
      }
      const double prepare = std::chrono::duration<double>(Clock::now() - prepare_started).count();
      logger()->debug("Starting whisper full() call... plan: {}, autodetect: {}, lang_override: {}", name,
                      plan_auto, fixed.value_or("none"));
      std::atomic<bool> flag{false};
      const auto decode_started = Clock::now();
      int rc = 0;
      {
        std::lock_guard hook_lock(g_hook_mutex);
        native::log_set(log_hook, &flag);
        rc = native::full_with_state(ctx, state_.get(), params, audio->data(),
                                     static_cast<int>(audio->size()));
        native::log_set(nullptr, nullptr);
      }
      const double decode = std::chrono::duration<double>(Clock::now() - decode_started).count();
      if (rc != 0) {
        logger()->error("Whisper transcription failed on plan {}: {}", name,
                        fmt::format("whisper_full_with_state returned {}", rc));
        state_.reset();
        continue;
      }
      float p = 1.0f;
      if (plan_auto) {
        std::vector<float> probs(static_cast<std::size_t>(native::lang_max_id() + 1), 0.0f);
        const int id = native::lang_auto_detect_with_state(ctx, state_.get(), 0, w.n_threads, probs.data());
        if (id < 0) {
          logger()->warn("Language detection probabilities unavailable (plan: {})", name);
        } else {
          p = id < static_cast<int>(probs.size()) ? probs[static_cast<std::size_t>(id)] : 0.0f;
          const char* lang = native::lang_str(id);
          if (lang != nullptr) tried.push_back(core::ascii_lower(lang));
          logger()->info("Auto-detected language={} with p={} (plan: {})", lang != nullptr ? lang : "unknown",
                         p, name);
        }
      }
      if (flag.load() && plan != Plan::NoContext) {
        logger()->warn("Whisper decode reported temperature fallback; retrying with plan {}", name);
        temperature_fallback_seen = true;
        state_.reset();
        continue;
      }
      if (plan_auto && p < kLanguageConfidence && plan != Plan::NoContext) {
        if (!fresh_state_retry_done && d >= kShortClipSecs) {
          logger()->warn("Low language confidence (p={} < {}); retrying with fresh state", p,
                         kLanguageConfidence);
          fresh_state_retry_done = true;
          auto kept = read_result(ctx, state_.get(), name, fixed ? fixed : language, plan_auto, collect_words,
                                  w, d, started, {decode, prepare}, 200);
          if (kept) rejected_result = std::move(*kept);
          state_.reset();
          continue;
        }
        if (d < kShortClipSecs) {
          logger()->info(
              "Low language confidence (p={} < {}) but clip is short ({}s); keeping result without "
              "fresh-state retry",
              p, kLanguageConfidence, d);
        }
      }
      auto result = read_result(ctx, state_.get(), name, fixed ? fixed : language, plan_auto, collect_words,
                                w, d, started, {decode, prepare}, 200);
      if (result) touch_state();
      return result;
    }
  }

  // Safe retry: beam search, both suppressions off, a smaller audio context.
  logger()->warn("Retrying whisper transcription with safe preset and conservative audio_ctx");
  const bool short_clip = d < 8.0f;
  const auto audio = short_clip ? pad_audio(samples, 1280, 4480) : prepared;
  const std::uint64_t lead_ms = short_clip ? 80 : 200;
  std::lock_guard state_lock(state_mutex_);
  state_.reset();
  StatePtr fresh(native::init_state(ctx));
  if (!fresh) return core::error_text("Failed to create whisper state for safe retry");
  state_ = std::move(fresh);
  touch_state();
  const auto prepare_started = Clock::now();
  WhisperConfig w = config();
  w.decode_preset = DecodePreset::Safe;
  w.auto_detect_language = auto_detect;
  auto params = build_params(w, std::nullopt);
  const std::int32_t m = std::max(audio_ctx_model, 320);
  std::int32_t r = std::max(static_cast<std::int32_t>(0.75 * m), 320);
  r = r / 64 * 64;
  params.audio_ctx = std::min(r, m);
  apply_language(params, language, auto_detect, w);
  const double prepare = std::chrono::duration<double>(Clock::now() - prepare_started).count();
  if (!state_) return core::error_text("Safe retry whisper state not initialized");
  const auto decode_started = Clock::now();
  const int rc =
      native::full_with_state(ctx, state_.get(), params, audio.data(), static_cast<int>(audio.size()));
  const double decode = std::chrono::duration<double>(Clock::now() - decode_started).count();
  if (rc != 0) {
    const auto error = fmt::format("Safe retry failed: whisper_full_with_state returned {}", rc);
    if (rejected_result) {
      logger()->warn("{}; returning the low-confidence transcript decoded earlier", error);
      return std::move(*rejected_result);
    }
    return core::error_text(error);
  }
  auto result = read_result(ctx, state_.get(), "safe-retry", language, auto_detect, collect_words, w, d,
                            started, {decode, prepare}, lead_ms);
  if (result) touch_state();
  return result;
}

}  // namespace tivro::whisper
