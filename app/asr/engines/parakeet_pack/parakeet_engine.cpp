#include "app/asr/engines/parakeet_pack/parakeet_engine.h"

#include <fmt/format.h>

#include <chrono>

#include "app/asr/engines/parakeet_pack/bridge_json.h"
#include "app/asr/parakeet_vocab.h"
#include "core/atomic_file.h"
#include "core/log.h"

namespace tivro::asr::engines::parakeet_pack {

namespace ca = core::asr;

namespace {

constexpr std::string_view kLabel = "Parakeet Pack";
constexpr std::string_view kNotLoaded = "Parakeet Pack engine is not loaded";

TIVRO_DEFINE_LOGGER("tivro::asr::engines::parakeet_pack");

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

ParakeetPackEngine::ParakeetPackEngine(ca::EngineConfig config, platform::SpeechBridgeLibrary bridge,
                                       std::filesystem::path vocabulary_base, AudioFileDecoder decoder)
    : config_(std::move(config)),
      bridge_(std::move(bridge)),
      vocabulary_base_(std::move(vocabulary_base)),
      decoder_(std::move(decoder)) {}

ParakeetPackEngine::~ParakeetPackEngine() {
  void* h = nullptr;
  {
    std::lock_guard lock(handle_mutex_);
    std::swap(h, handle_);
  }
  release(h);
}

bool ParakeetPackEngine::is_ctc() const {
  return config_.model_id.find("parakeet-ctc-0.6b-zh") != std::string::npos;
}

void* ParakeetPackEngine::handle() const {
  std::lock_guard lock(handle_mutex_);
  return handle_;
}

bool ParakeetPackEngine::is_loaded() const {
  return handle() != nullptr;
}

void ParakeetPackEngine::release(void* h) const {
  if (h == nullptr) return;
  if (is_ctc()) {
    bridge_.api.parakeet_ctc_free(h);
  } else {
    bridge_.api.parakeet_offline_free(h);
  }
}

ca::AsrResult<void> ParakeetPackEngine::load_model(const ca::ModelFiles& request) {
  if (auto missing = missing_parakeet_function(bridge_.api, is_ctc())) {
    return std::unexpected(missing_function_error(*missing));
  }
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t code = compute_unit_code(config_.compute_type);
  void* old = nullptr;
  {
    std::lock_guard lock(handle_mutex_);
    std::swap(old, handle_);
  }
  release(old);

  std::string bridge_id;
  if (is_ctc()) {
    bridge_id = request.model_id;
  } else {
    auto text = core::read_file(request.main_file);
    if (!text) {
      return core::fail(
          core::asr::AsrErrorKind::Model,
          fmt::format("Failed to read manifest {}: {}", request.main_file.string(), text.error().message));
    }
    auto manifest = parse_manifest(*text);
    if (!manifest)
      return core::fail(core::asr::AsrErrorKind::Model,
                        "Failed to parse manifest JSON: " + manifest.error().message);
    bridge_id = manifest->id;
  }
  if (bridge_id.find('\0') != std::string::npos)
    return core::fail(core::asr::AsrErrorKind::Invalid, "Invalid model id");

  const auto create_started = std::chrono::steady_clock::now();
  char* error = nullptr;
  void* created = nullptr;
  if (is_ctc()) {
    if (!bridge_.api.parakeet_ctc_supported()) {
      return core::fail(core::asr::AsrErrorKind::Unsupported,
                        "Parakeet CTC engine requires macOS 14 or later");
    }
    created = bridge_.api.parakeet_ctc_create(bridge_id.c_str(), code, &error);
  } else {
    if (!bridge_.api.parakeet_offline_supported()) {
      return core::fail(core::asr::AsrErrorKind::Unsupported,
                        "Parakeet Pack engine requires macOS 13 or later");
    }
    created = bridge_.api.parakeet_offline_create(bridge_id.c_str(), code, &error);
  }
  if (error != nullptr) {
    release(created);
    return std::unexpected(take_bridge_error(error, core::asr::AsrErrorKind::Model));
  }
  if (created == nullptr) {
    return core::fail(core::asr::AsrErrorKind::Model,
                      fmt::format("Failed to create Parakeet engine (model={})", bridge_id));
  }
  {
    std::lock_guard lock(handle_mutex_);
    handle_ = created;
  }
  logger()->info("Parakeet engine create completed in {}ms (model={})", millis_since(create_started),
                 request.model_id);
  logger()->info("Parakeet engine loaded in {}ms (model={})", millis_since(started), request.model_id);
  return {};
}

ca::AsrResult<ca::AsrTranscription> ParakeetPackEngine::transcribe_file(const std::filesystem::path& path,
                                                                        ca::TranscribeOptions options) {
  auto samples = decode_for_bridge(decoder_, path);
  if (!samples) return std::unexpected(samples.error());
  return transcribe_samples(*samples, options.enable_vad, true);
}

ca::AsrResult<ca::AsrTranscription> ParakeetPackEngine::transcribe_buffer(std::span<const float> samples,
                                                                          ca::TranscribeOptions options) {
  return transcribe_samples(samples, options.enable_vad, false);
}

ca::AsrResult<ca::AsrTranscription> ParakeetPackEngine::transcribe_samples(std::span<const float> samples,
                                                                           bool enable_vad, bool from_file) {
  auto trim = trim_long_recording(samples, enable_vad, "Parakeet");
  std::span<const float> audio = trim.trimmed ? std::span<const float>(*trim.trimmed) : samples;
  if (trim.long_recording) {
    const char* strategy = !enable_vad    ? "pack_dual_decode_arbitration"
                           : trim.trimmed ? "energy_vad_trimmed_pack_dual_decode_arbitration"
                                          : "pack_dual_decode_arbitration_full_audio";
    core::log::get("tivro::local_asr")
        ->info(
            "Local ASR decode strategy engine=parakeet_pack source={} original_duration_s={} "
            "processed_duration_s={} strategy={}",
            from_file ? "file" : "buffer", trim.original_secs, trim.processed_secs, strategy);
  }
  return transcribe_with_retry(
      kLabel, [&] { return attempt(audio, from_file); }, [&] { return reset(); });
}

ca::AsrResult<ca::AsrTranscription> ParakeetPackEngine::attempt(std::span<const float> samples,
                                                                bool from_file) {
  void* h = handle();
  if (h == nullptr) return core::fail(core::asr::AsrErrorKind::NotLoaded, std::string(kNotLoaded));
  char* error = nullptr;
  const auto count = static_cast<std::intptr_t>(samples.size());
  if (is_ctc()) {
    char* result = bridge_.api.parakeet_ctc_transcribe(h, samples.data(), count, &error);
    if (error != nullptr) {
      if (result != nullptr) bridge_.api.parakeet_offline_string_free(result);
      return std::unexpected(take_bridge_error(error));
    }
    if (result == nullptr)
      return core::fail(core::asr::AsrErrorKind::Failed, "Parakeet CTC bridge returned no data");
    auto parsed = parse_ctc_response(take_bridge_text(result, bridge_.api.parakeet_offline_string_free));
    if (!parsed)
      return core::fail(core::asr::AsrErrorKind::Failed,
                        "Failed to parse Parakeet CTC response: " + parsed.error().message);
    ca::AsrTranscription out;
    out.text = parsed->text;
    out.segments.push_back(ca::AsrSegment{parsed->text, std::nullopt, std::nullopt, std::nullopt, 0, 0});
    return out;
  }
  char* result = bridge_.api.parakeet_offline_transcribe(
      h, samples.data(), count, static_cast<std::int32_t>(kBridgeSampleRate), from_file ? 1 : 0, &error);
  if (error != nullptr) {
    if (result != nullptr) bridge_.api.parakeet_offline_string_free(result);
    return std::unexpected(take_bridge_error(error));
  }
  if (result == nullptr)
    return core::fail(core::asr::AsrErrorKind::Failed, "Parakeet Pack bridge returned no data");
  auto parsed = parse_bridge_response(take_bridge_text(result, bridge_.api.parakeet_offline_string_free));
  if (!parsed)
    return core::fail(core::asr::AsrErrorKind::Failed,
                      "Failed to parse Parakeet Pack response: " + parsed.error().message);
  if (parsed->ctc_boosting_enabled) {
    logger()->debug(
        "Parakeet vocab boosting: batch rescoring result term_count={} transcript_changed={} "
        "detected_terms_count={} applied_terms_count={}",
        parsed->ctc_vocabulary_term_count, parsed->ctc_transcript_changed, parsed->ctc_detected_terms.size(),
        parsed->ctc_applied_terms.size());
  }
  return to_transcription(*parsed);
}

ca::AsrResult<void> ParakeetPackEngine::reset() {
  if (is_ctc()) return {};
  void* h = handle();
  if (h == nullptr) return {};
  char* error = nullptr;
  const bool ok = bridge_.api.parakeet_offline_reset(h, &error);
  if (error != nullptr) return std::unexpected(take_bridge_error(error));
  if (!ok) return core::fail(core::asr::AsrErrorKind::Failed, "Failed to reset Parakeet Pack engine");
  return {};
}

ca::AsrResult<void> ParakeetPackEngine::set_custom_vocabulary(const std::vector<std::string>& terms) {
  if (is_ctc()) {
    logger()->debug("Parakeet vocab boosting: skipped for non-TDT model={}{}", config_.model_id,
                    terms.empty() ? "" : fmt::format(" vocab_terms={}", terms.size()));
    return {};
  }
  void* h = handle();
  if (h == nullptr) return core::fail(core::asr::AsrErrorKind::NotLoaded, std::string(kNotLoaded));
  auto file = write_hotword_file(vocabulary_base_, terms);
  if (!file) return core::fail(core::asr::AsrErrorKind::Failed, file.error().message);
  std::string path;
  if (*file) {
    path = lossy_utf8((*file)->string());
    logger()->info("Parakeet vocab boosting: configuring vocab_file={}", path);
    if (path.find('\0') != std::string::npos)
      return core::fail(core::asr::AsrErrorKind::Invalid, "Invalid Parakeet vocab path");
  } else {
    logger()->debug("Parakeet vocab boosting: disabled (no vocab file)");
  }
  char* error = nullptr;
  const bool ok = bridge_.api.parakeet_offline_set_vocabulary(h, *file ? path.c_str() : nullptr, &error);
  if (error != nullptr) return std::unexpected(take_bridge_error(error));
  if (!ok) return core::fail(core::asr::AsrErrorKind::Failed, "Failed to set Parakeet vocabulary");
  return {};
}

ca::EngineInfo ParakeetPackEngine::get_engine_info() const {
  return {"SpeechPack Parakeet", "0.14.1+", {"pcm_f32_le"}, {config_.compute_type}, true, false};
}

}  // namespace tivro::asr::engines::parakeet_pack
