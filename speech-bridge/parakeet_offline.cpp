// The parakeet_offline family: one context per loaded Parakeet model set; each transcription
// builds a fresh recogniser over the loaded models.
#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "speech-bridge/frame.h"
#include "speech-bridge/model_cache.h"
#include "speech-bridge/result_json.h"
#include "speech-bridge/speech_bridge.h"
#include "speech-bridge/speech_pack.h"

namespace tivro::speech_bridge {
namespace {

constexpr std::string_view kDomain = "ParakeetOfflineBridge";

TIVRO_DEFINE_LOGGER("tivro::speech_bridge::parakeet_offline");

struct ParakeetOfflineContext {
  LoadedModels models;
  ParakeetModelVersion version;
};

// The handle points at a heap-held shared owner; calls take their own reference for their duration.
using Handle = std::shared_ptr<ParakeetOfflineContext>;

std::shared_ptr<ParakeetOfflineContext> acquire(void* handle) {
  return handle == nullptr ? nullptr : *static_cast<Handle*>(handle);
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

BridgeResult<std::shared_ptr<ParakeetOfflineContext>> create_context(const std::string& model_id,
                                                                     ComputeUnits units) {
  const auto started = std::chrono::steady_clock::now();
  auto version = parakeet_model_version(model_id);
  if (!version) return std::unexpected(version.error());
  auto& pack = SpeechPack::instance();
  const auto cache_dir = pack.default_cache_folder(*version);
  const bool present = pack.models_exist(cache_dir, *version);
  const auto expected = bundled_asr_model_commit(*version);
  if (*version == ParakeetModelVersion::ultra && expected != kUltraPinnedRevision) {
    return std::unexpected(make_error(SpeechBridgeError::invalidModelDirectory));
  }
  // Every download fetches the revision the application was built against, so the marker written
  // below certifies what the cache really holds.
  if (expected) pack.set_revision_override(std::string(repository_name(*version)), *expected);
  refresh_asr_models_if_needed(*version, expected);

  const auto load_started = std::chrono::steady_clock::now();
  auto folder = pack.download(std::nullopt, false, *version);
  if (!folder) return std::unexpected(folder.error());
  auto models = pack.load(*folder, units, *version);
  if (!models) return std::unexpected(models.error());
  logger()->info("ParakeetOfflineBridge: models download/load in {}ms (modelId: {})",
                 elapsed_ms(load_started), model_id);
  if (!present) {
    auto signature = asr_cache_signature_result(cache_dir, *version);
    write_refresh_marker(cache_dir, expected, signature.signature);
  }
  log_asr_cache_fingerprint("after-load", *version, cache_dir, expected);
  logger()->info("ParakeetOfflineBridge: ready in {}ms (modelId: {})", elapsed_ms(started), model_id);
  logger()->debug("ParakeetOfflineBridge: initialized for model {}", model_id);
  return std::make_shared<ParakeetOfflineContext>(ParakeetOfflineContext{std::move(*models), *version});
}

}  // namespace
}  // namespace tivro::speech_bridge

using namespace tivro::speech_bridge;

extern "C" {

bool parakeet_offline_supported(void) {
  return true;
}

void* parakeet_offline_create(const char* model_id, int32_t compute_units, char** error) {
  auto id = input_text(model_id);
  if (!id) {
    export_error(family_error(kDomain, -1, "Invalid model id"), error);
    return nullptr;
  }
  const ComputeUnits units = map_compute_units(compute_units);
  auto created = wait_for_async<std::shared_ptr<ParakeetOfflineContext>>(
      [&id, units] { return create_context(*id, units); });
  if (!created) {
    export_error(created.error(), error);
    return nullptr;
  }
  return new Handle(std::move(*created));
}

bool parakeet_offline_reset(void* handle, char** error) {
  if (handle == nullptr) {
    export_error(make_error(SpeechBridgeError::notSupported), error);
    return false;
  }
  return true;
}

bool parakeet_offline_set_vocabulary(void* handle, const char*, char** error) {
  if (handle == nullptr) {
    export_error(make_error(SpeechBridgeError::notSupported), error);
    return false;
  }
  // Vocabulary boosting is not applied by this library: the path is accepted and not read.
  return true;
}

char* parakeet_offline_transcribe(void* handle, const float* samples, intptr_t count, int32_t sample_rate,
                                  int32_t source, char** error) {
  auto context = acquire(handle);
  if (!context) {
    export_error(make_error(SpeechBridgeError::notSupported), error);
    return nullptr;
  }
  if (samples == nullptr || count <= 0) {
    export_error(family_error(kDomain, -2, "No samples provided"), error);
    return nullptr;
  }
  if (sample_rate != 16000) {
    export_error(family_error(kDomain, -3, "Sample rate must be 16 kHz"), error);
    return nullptr;
  }
  if (static_cast<std::uint64_t>(count) > 0xFFFFFFFFull) {
    export_error(family_error(kDomain, -20, "Failed to create AVAudioPCMBuffer"), error);
    return nullptr;
  }
  std::vector<float> copy(samples, samples + count);
  logger()->debug("ParakeetOfflineBridge: transcribing {} buffer with {} samples",
                  source == 1 ? "system" : "microphone", count);
  auto outcome =
      wait_for_async<std::string>([context, buffer = std::move(copy)]() -> BridgeResult<std::string> {
        auto config = tivro_asr_configuration(context->models.version);
        auto result = SpeechPack::instance().transcribe(context->models, config, buffer);
        if (!result) return std::unexpected(result.error());
        return encode_offline_result(*result, result->metrics, std::nullopt);
      });
  if (!outcome) {
    export_error(outcome.error(), error);
    return nullptr;
  }
  return copy_c_string(*outcome);
}

void parakeet_offline_string_free(char* text) {
  if (text != nullptr) std::free(text);
}

void parakeet_offline_free(void* handle) {
  if (handle == nullptr) return;
  delete static_cast<Handle*>(handle);
}

}  // extern "C"
