// The Nemotron family: one recogniser per context, offered for whole buffers and as a live stream.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/log.h"
#include "speech-bridge/frame.h"
#include "speech-bridge/nemotron_cache.h"
#include "speech-bridge/nemotron_recognizer.h"
#include "speech-bridge/result_json.h"
#include "speech-bridge/speech_bridge.h"

namespace tivro::speech_bridge {
namespace {

TIVRO_DEFINE_LOGGER("tivro::speech_bridge::nemotron");

BridgeError nemotron_error(int code, std::string text) {
  return family_error(kNemotronDomain, code, std::move(text));
}

struct NemoTronOfflineContext {
  std::unique_ptr<NemotronRecognizer> manager;
  std::string model_id;
  std::filesystem::path models_directory;
  std::int64_t stream_sample_count = 0;
  std::optional<double> stream_started_at;
};
using Handle = std::shared_ptr<NemoTronOfflineContext>;

std::shared_ptr<NemoTronOfflineContext> acquire(void* handle) {
  return handle == nullptr ? nullptr : *static_cast<Handle*>(handle);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint64_t elapsed_ms(double since) {
  const double ms = (wall_seconds() - since) * 1000.0;
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
}

BridgeResult<std::string> encode_nemotron_result(const std::string& text, std::uint64_t duration_ms,
                                                 std::uint64_t processing_ms,
                                                 const std::optional<std::string>& language) {
  constexpr std::uint64_t kCap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t duration = std::min(duration_ms, kCap), processing = std::min(processing_ms, kCap);
  nlohmann::ordered_json j;
  j["text"] = text;
  j["confidence"] = 0;
  j["duration_ms"] = duration;
  j["processing_ms"] = processing;
  j["rtfx"] = processing == 0
                  ? 0.0
                  : static_cast<double>(static_cast<float>(duration) / static_cast<float>(processing));
  j["segments"] = nlohmann::ordered_json::array({{{"start_ms", 0}, {"end_ms", duration}, {"text", text}}});
  if (language) j["detected_language"] = *language;
  try {
    return escape_slashes(j.dump());
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(nemotron_error(-1, "Failed to encode JSON"));
  }
}

BridgeResult<Handle> create_context(const std::string& model_id, ComputeUnits units) {
  auto context = std::make_shared<NemoTronOfflineContext>();
  context->model_id = model_id;
  context->manager = std::make_unique<NemotronRecognizer>(units);
  const double t0 = wall_seconds();
  auto folder = wait_for_async<std::filesystem::path>([] { return ensure_nemotron_model_cache(); });
  if (!folder) return std::unexpected(folder.error());
  context->models_directory = *folder;
  auto loaded = wait_for_async<bool>([&]() -> BridgeResult<bool> {
    if (auto r = context->manager->load_models(*folder); !r) return std::unexpected(r.error());
    return true;
  });
  if (!loaded) {
    // A cached bundle that no longer loads is fetched once more rather than failing every start.
    logger()->warn("NemoTronBridge: cached models failed to load; fetching them again: {}",
                   loaded.error().description);
    discard_nemotron_model_cache();
    folder = wait_for_async<std::filesystem::path>([] { return ensure_nemotron_model_cache(); });
    if (!folder) return std::unexpected(folder.error());
    context->models_directory = *folder;
    loaded = wait_for_async<bool>([&]() -> BridgeResult<bool> {
      if (auto r = context->manager->load_models(*folder); !r) return std::unexpected(r.error());
      return true;
    });
    if (!loaded) return std::unexpected(loaded.error());
  }
  logger()->info("NemoTronBridge: ready in {}ms (modelId: {}, chunkMs: 2240)", elapsed_ms(t0), model_id);
  return context;
}

template <class T>
T fail(const BridgeError& e, char** error, T value) {
  export_error(e, error);
  return value;
}

}  // namespace
}  // namespace tivro::speech_bridge

using namespace tivro::speech_bridge;

extern "C" {

bool nemotron_offline_supported(void) {
  return true;
}

void* nemotron_offline_create(const char* model_id, int32_t compute_units, char** error) {
  auto id = input_text(model_id);
  if (!id) return fail<void*>(nemotron_error(-1, "Invalid model id"), error, nullptr);
  auto created = create_context(*id, map_compute_units(compute_units));
  if (!created) return fail<void*>(created.error(), error, nullptr);
  return new Handle(std::move(*created));
}

char* nemotron_offline_transcribe(void* handle, const float* samples, intptr_t count, int32_t sample_rate,
                                  const char* language_hint, char** error) {
  auto ctx = acquire(handle);
  if (!ctx) return fail<char*>(make_error(SpeechBridgeError::notSupported), error, nullptr);
  if (samples == nullptr || count <= 0)
    return fail<char*>(nemotron_error(-2, "No samples provided"), error, nullptr);
  std::vector<float> copy(samples, samples + count);
  auto hint = input_text(language_hint);
  if (sample_rate != 16000)
    return fail<char*>(nemotron_error(-3, "Sample rate must be 16 kHz"), error, nullptr);
  const double t0 = wall_seconds();
  auto outcome = wait_for_async<std::pair<std::string, std::optional<std::string>>>(
      [&]() -> BridgeResult<std::pair<std::string, std::optional<std::string>>> {
        ctx->manager->reset();
        ctx->manager->set_language(hint);
        if (auto p = ctx->manager->process(copy); !p) return std::unexpected(p.error());
        auto text = ctx->manager->finish();
        if (!text) return std::unexpected(text.error());
        return std::pair{*text, ctx->manager->detected_language()};
      });
  if (!outcome) return fail<char*>(outcome.error(), error, nullptr);
  const std::uint64_t processing = elapsed_ms(t0);
  logger()->info("NemoTronBridge: transcribed {} samples in {}ms (modelId: {}, cache: {})", count, processing,
                 ctx->model_id, ctx->models_directory.filename().string());
  const auto duration = static_cast<std::uint64_t>(static_cast<double>(count) / sample_rate * 1000.0);
  auto json = encode_nemotron_result(std::string(tivro::core::ascii_trim(outcome->first)), duration,
                                     processing, outcome->second);
  if (!json) return fail<char*>(json.error(), error, nullptr);
  return copy_c_string(*json);
}

bool nemotron_offline_reset(void* handle, char** error) {
  auto ctx = acquire(handle);
  if (!ctx) return fail(make_error(SpeechBridgeError::notSupported), error, false);
  auto reset = wait_for_async<bool>([&]() -> BridgeResult<bool> {
    ctx->manager->reset();
    return true;
  });
  // The reset is reported as done either way, as it always was; a failure is only logged.
  if (!reset) logger()->warn("NemoTronBridge: reset failed: {}", reset.error().description);
  ctx->stream_sample_count = 0;
  ctx->stream_started_at.reset();
  return true;
}

bool nemotron_stream_begin(void* handle, int32_t sample_rate, const char* language_hint, char** error) {
  auto ctx = acquire(handle);
  if (!ctx) return fail(make_error(SpeechBridgeError::notSupported), error, false);
  if (sample_rate != 16000) return fail(nemotron_error(-3, "Sample rate must be 16 kHz"), error, false);
  auto hint = input_text(language_hint);
  auto reset = wait_for_async<bool>([&]() -> BridgeResult<bool> {
    ctx->manager->reset();
    ctx->manager->set_language(hint);
    return true;
  });
  // The stream starts either way, as it always did; a failed reset is only logged.
  if (!reset)
    logger()->warn("NemoTronBridge: reset before a live stream failed: {}", reset.error().description);
  ctx->stream_sample_count = 0;
  ctx->stream_started_at = wall_seconds();
  logger()->info("NemoTronBridge: live stream started (modelId: {}, languageHint: {})", ctx->model_id,
                 hint.value_or("auto"));
  return true;
}

bool nemotron_stream_push_samples(void* handle, const float* samples, intptr_t count, int32_t sample_rate,
                                  char** error) {
  auto ctx = acquire(handle);
  if (!ctx) return fail(make_error(SpeechBridgeError::notSupported), error, false);
  if (samples == nullptr || count <= 0) return true;
  if (sample_rate != 16000) return fail(nemotron_error(-3, "Sample rate must be 16 kHz"), error, false);
  if (!ctx->stream_started_at) return fail(nemotron_error(-30, "Stream is not active"), error, false);
  std::vector<float> copy(samples, samples + count);
  auto pushed = wait_for_async<bool>([&]() -> BridgeResult<bool> {
    if (auto p = ctx->manager->process(copy); !p) return std::unexpected(p.error());
    return true;
  });
  if (!pushed) return fail(pushed.error(), error, false);
  ctx->stream_sample_count += count;
  return true;
}

char* nemotron_stream_finish(void* handle, int32_t sample_rate, char** error) {
  auto ctx = acquire(handle);
  if (!ctx) return fail<char*>(make_error(SpeechBridgeError::notSupported), error, nullptr);
  if (sample_rate != 16000)
    return fail<char*>(nemotron_error(-3, "Sample rate must be 16 kHz"), error, nullptr);
  if (!ctx->stream_started_at)
    return fail<char*>(nemotron_error(-30, "Stream is not active"), error, nullptr);
  auto outcome = wait_for_async<std::pair<std::string, std::optional<std::string>>>(
      [&]() -> BridgeResult<std::pair<std::string, std::optional<std::string>>> {
        auto text = ctx->manager->finish();
        if (!text) return std::unexpected(text.error());
        return std::pair{*text, ctx->manager->detected_language()};
      });
  if (!outcome) return fail<char*>(outcome.error(), error, nullptr);
  const std::uint64_t processing = elapsed_ms(*ctx->stream_started_at);
  const auto duration =
      static_cast<std::uint64_t>(static_cast<double>(ctx->stream_sample_count) / 16000.0 * 1000.0);
  logger()->info("NemoTronBridge: live stream finalized {} samples in {}ms (modelId: {})",
                 ctx->stream_sample_count, processing, ctx->model_id);
  ctx->stream_sample_count = 0;
  ctx->stream_started_at.reset();
  auto json = encode_nemotron_result(std::string(tivro::core::ascii_trim(outcome->first)), duration,
                                     processing, outcome->second);
  if (!json) return fail<char*>(json.error(), error, nullptr);
  return copy_c_string(*json);
}

bool nemotron_stream_cancel(void* handle, char** error) {
  return nemotron_offline_reset(handle, error);
}

void nemotron_offline_string_free(char* text) {
  if (text != nullptr) std::free(text);
}

void nemotron_offline_free(void* handle) {
  if (handle != nullptr) delete static_cast<Handle*>(handle);
}

}  // extern "C"
