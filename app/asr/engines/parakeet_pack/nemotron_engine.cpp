#include "app/asr/engines/parakeet_pack/nemotron_engine.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "app/asr/engines/parakeet_pack/bridge_json.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::asr::engines::parakeet_pack {

namespace ca = core::asr;

namespace {

constexpr std::string_view kLabel = "NemoTron Pack";
constexpr std::string_view kNotLoaded = "NemoTron Pack engine is not loaded";
constexpr std::string_view kInvalidHint = "Invalid NemoTron language hint";
// An offline call or a reset on the context of an open stream would drop the stream's audio.
constexpr std::string_view kStreamOpen = "NemoTron Pack engine is busy with a native capture stream";

TIVRO_DEFINE_LOGGER("tivro::asr::engines::parakeet_pack");

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

bool is_japanese(std::string_view entry) {
  std::string e(core::ascii_trim(entry));
  for (auto& c : e) {
    if (c == '_') c = '-';
  }
  return core::ascii_lower(e.substr(0, e.find('-'))) == "ja";
}

bool allowlist_rules_out_hint(const ca::TranscribeOptions& options) {
  const auto& list = options.language_allowlist;
  if (!list || list->size() < 2) return false;
  for (const auto& entry : *list) {
    if (is_japanese(entry)) return true;
  }
  return false;
}

// The hint for the bridge, checked for NUL characters.
ca::AsrResult<std::optional<std::string>> checked_hint(const ca::TranscribeOptions& options) {
  if (options.language && options.language->find('\0') != std::string::npos) {
    return core::fail(core::asr::AsrErrorKind::Invalid, std::string(kInvalidHint));
  }
  return nemotron_language_hint(options);
}

}  // namespace

std::optional<std::string> nemotron_language_hint(const ca::TranscribeOptions& options) {
  if (allowlist_rules_out_hint(options)) return std::nullopt;
  if (!options.language) return std::nullopt;
  const auto language = core::ascii_trim(*options.language);
  if (language.empty()) return std::nullopt;
  if (core::ascii_lower(language) == "ja") return "ja-JP";
  return std::string(language);
}

NemoTronPackEngine::NemoTronPackEngine(ca::EngineConfig config, platform::SpeechBridgeLibrary bridge,
                                       AudioFileDecoder decoder)
    : config_(std::move(config)), bridge_(std::move(bridge)), decoder_(std::move(decoder)) {}

NemoTronPackEngine::~NemoTronPackEngine() {
  void* h = nullptr;
  {
    std::lock_guard lock(handle_mutex_);
    std::swap(h, handle_);
  }
  if (h != nullptr) bridge_.api.nemotron_offline_free(h);
}

void* NemoTronPackEngine::handle() const {
  std::lock_guard lock(handle_mutex_);
  return handle_;
}

bool NemoTronPackEngine::is_loaded() const {
  return handle() != nullptr;
}

ca::AsrResult<void> NemoTronPackEngine::load_model(const ca::ModelFiles& request) {
  if (auto missing = missing_nemotron_function(bridge_.api))
    return std::unexpected(missing_function_error(*missing));
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t code = compute_unit_code(config_.compute_type);
  void* old = nullptr;
  {
    std::lock_guard lock(handle_mutex_);
    std::swap(old, handle_);
    stream_open_ = false;
  }
  if (old != nullptr) bridge_.api.nemotron_offline_free(old);
  if (!bridge_.api.nemotron_offline_supported()) {
    return core::fail(core::asr::AsrErrorKind::Unsupported,
                      "NemoTron Pack engine requires macOS 13 or later");
  }
  if (request.model_id.find('\0') != std::string::npos)
    return core::fail(core::asr::AsrErrorKind::Invalid, "Invalid model id");
  const auto create_started = std::chrono::steady_clock::now();
  char* error = nullptr;
  void* created = bridge_.api.nemotron_offline_create(request.model_id.c_str(), code, &error);
  if (error != nullptr) {
    if (created != nullptr) bridge_.api.nemotron_offline_free(created);
    return std::unexpected(take_bridge_error(error, core::asr::AsrErrorKind::Model));
  }
  if (created == nullptr) {
    return core::fail(core::asr::AsrErrorKind::Model,
                      fmt::format("Failed to create NemoTron engine (model={})", request.model_id));
  }
  {
    std::lock_guard lock(handle_mutex_);
    handle_ = created;
  }
  logger()->info("NemoTron engine create completed in {}ms (model={})", millis_since(create_started),
                 request.model_id);
  logger()->info("NemoTron engine loaded in {}ms (model={})", millis_since(started), request.model_id);
  return {};
}

ca::AsrResult<ca::AsrTranscription> NemoTronPackEngine::transcribe_file(const std::filesystem::path& path,
                                                                        ca::TranscribeOptions options) {
  auto samples = decode_for_bridge(decoder_, path);
  if (!samples) return std::unexpected(samples.error());
  return transcribe_samples(*samples, options);
}

ca::AsrResult<ca::AsrTranscription> NemoTronPackEngine::transcribe_buffer(std::span<const float> samples,
                                                                          ca::TranscribeOptions options) {
  return transcribe_samples(samples, options);
}

ca::AsrResult<ca::AsrTranscription> NemoTronPackEngine::transcribe_samples(
    std::span<const float> samples, const ca::TranscribeOptions& options) {
  if (stream_is_open()) return core::fail(core::asr::AsrErrorKind::Invalid, std::string(kStreamOpen));
  auto trimmed = trim_long_recording(samples, options.enable_vad, "NemoTron");
  std::span<const float> audio = trimmed.trimmed ? std::span<const float>(*trimmed.trimmed) : samples;
  const bool no_language =
      !options.language && options.language_allowlist && !options.language_allowlist->empty();
  if (allowlist_rules_out_hint(options) || no_language) {
    logger()->info(
        "NemoTron Pack selected-language allowlist unavailable; using multilingual auto prompt "
        "allowlist={}",
        fmt::format("{}", *options.language_allowlist));
  }
  return transcribe_with_retry(
      kLabel, [&] { return attempt(audio, options); }, [&] { return reset(); });
}

ca::AsrResult<ca::AsrTranscription> NemoTronPackEngine::attempt(std::span<const float> samples,
                                                                const ca::TranscribeOptions& options) {
  void* h = handle();
  if (h == nullptr) return core::fail(core::asr::AsrErrorKind::NotLoaded, std::string(kNotLoaded));
  auto hint = checked_hint(options);
  if (!hint) return std::unexpected(hint.error());
  char* error = nullptr;
  char* result = bridge_.api.nemotron_offline_transcribe(
      h, samples.data(), static_cast<std::intptr_t>(samples.size()),
      static_cast<std::int32_t>(kBridgeSampleRate), *hint ? (*hint)->c_str() : nullptr, &error);
  if (error != nullptr) {
    if (result != nullptr) bridge_.api.nemotron_offline_string_free(result);
    return std::unexpected(take_bridge_error(error));
  }
  if (result == nullptr)
    return core::fail(core::asr::AsrErrorKind::Failed, "NemoTron Pack bridge returned no data");
  auto parsed = parse_bridge_response(take_bridge_text(result, bridge_.api.nemotron_offline_string_free));
  if (!parsed)
    return core::fail(core::asr::AsrErrorKind::Failed,
                      "Failed to parse NemoTron Pack response: " + parsed.error().message);
  return to_transcription(*parsed);
}

ca::AsrResult<void> NemoTronPackEngine::reset() {
  if (stream_is_open()) return core::fail(core::asr::AsrErrorKind::Invalid, std::string(kStreamOpen));
  void* h = handle();
  if (h == nullptr) return {};
  char* error = nullptr;
  const bool ok = bridge_.api.nemotron_offline_reset(h, &error);
  if (error != nullptr) return std::unexpected(take_bridge_error(error));
  if (!ok) return core::fail(core::asr::AsrErrorKind::Failed, "Failed to reset NemoTron Pack engine");
  return {};
}

bool NemoTronPackEngine::stream_is_open() const {
  std::lock_guard lock(handle_mutex_);
  return stream_open_;
}

void NemoTronPackEngine::set_stream_open(bool open) {
  std::lock_guard lock(handle_mutex_);
  stream_open_ = open;
}

ca::AsrResult<void> NemoTronPackEngine::begin_native_capture_stream(ca::TranscribeOptions options) {
  void* h = handle();
  if (h == nullptr) return core::fail(core::asr::AsrErrorKind::NotLoaded, std::string(kNotLoaded));
  auto hint = checked_hint(options);
  if (!hint) return std::unexpected(hint.error());
  char* error = nullptr;
  const bool ok = bridge_.api.nemotron_stream_begin(h, static_cast<std::int32_t>(kBridgeSampleRate),
                                                    *hint ? (*hint)->c_str() : nullptr, &error);
  if (error != nullptr) return std::unexpected(take_bridge_error(error));
  if (!ok) return core::fail(core::asr::AsrErrorKind::Failed, "Failed to begin NemoTron native stream");
  set_stream_open(true);
  return {};
}

ca::AsrResult<void> NemoTronPackEngine::push_native_capture_samples(std::span<const float> samples) {
  void* h = handle();
  if (h == nullptr) return core::fail(core::asr::AsrErrorKind::NotLoaded, std::string(kNotLoaded));
  char* error = nullptr;
  const bool ok =
      bridge_.api.nemotron_stream_push_samples(h, samples.data(), static_cast<std::intptr_t>(samples.size()),
                                               static_cast<std::int32_t>(kBridgeSampleRate), &error);
  if (error != nullptr) return std::unexpected(take_bridge_error(error));
  if (!ok)
    return core::fail(core::asr::AsrErrorKind::Failed, "Failed to push NemoTron native stream samples");
  return {};
}

ca::AsrResult<ca::AsrTranscription> NemoTronPackEngine::finish_native_capture_stream() {
  void* h = handle();
  if (h == nullptr) return core::fail(core::asr::AsrErrorKind::NotLoaded, std::string(kNotLoaded));
  char* error = nullptr;
  char* result = bridge_.api.nemotron_stream_finish(h, static_cast<std::int32_t>(kBridgeSampleRate), &error);
  // The bridge closes its stream on finish, whatever the outcome.
  set_stream_open(false);
  if (error != nullptr) {
    if (result != nullptr) bridge_.api.nemotron_offline_string_free(result);
    return std::unexpected(take_bridge_error(error));
  }
  if (result == nullptr)
    return core::fail(core::asr::AsrErrorKind::Failed, "NemoTron native stream bridge returned no data");
  auto parsed = parse_bridge_response(take_bridge_text(result, bridge_.api.nemotron_offline_string_free));
  if (!parsed)
    return core::fail(core::asr::AsrErrorKind::Failed,
                      "Failed to parse NemoTron native stream response: " + parsed.error().message);
  return to_transcription(*parsed);
}

ca::AsrResult<void> NemoTronPackEngine::cancel_native_capture_stream() {
  void* h = handle();
  if (h == nullptr) return {};
  char* error = nullptr;
  const bool ok = bridge_.api.nemotron_stream_cancel(h, &error);
  set_stream_open(false);
  if (error != nullptr) return std::unexpected(take_bridge_error(error));
  if (!ok) return core::fail(core::asr::AsrErrorKind::Failed, "Failed to cancel NemoTron native stream");
  return {};
}

ca::AsrResult<void> NemoTronPackEngine::set_custom_vocabulary(const std::vector<std::string>& terms) {
  if (!terms.empty()) {
    logger()->debug("NemoTron vocab boosting skipped: model={} vocab_terms={}", config_.model_id,
                    terms.size());
  }
  return {};
}

ca::EngineInfo NemoTronPackEngine::get_engine_info() const {
  return {"SpeechPack NemoTron", "0.15.2+", {"pcm_f32_le"}, {config_.compute_type}, true, false};
}

}  // namespace tivro::asr::engines::parakeet_pack
