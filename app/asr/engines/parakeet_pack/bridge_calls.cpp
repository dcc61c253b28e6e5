#include "app/asr/engines/parakeet_pack/bridge_calls.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/ascii.h"
#include "core/asr/vad.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::asr::engines::parakeet_pack {

namespace {
TIVRO_DEFINE_LOGGER("tivro::asr::engines::parakeet_pack");
}  // namespace

#define TIVRO_REQUIRE_BRIDGE_FN(api, name) \
  if ((api).name == nullptr) return std::string_view(#name)

std::optional<std::string_view> missing_parakeet_function(const platform::SpeechBridgeApi& api, bool ctc) {
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_string_free);
  if (ctc) {
    TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_ctc_supported);
    TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_ctc_create);
    TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_ctc_transcribe);
    TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_ctc_free);
    return std::nullopt;
  }
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_supported);
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_create);
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_transcribe);
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_set_vocabulary);
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_reset);
  TIVRO_REQUIRE_BRIDGE_FN(api, parakeet_offline_free);
  return std::nullopt;
}

std::optional<std::string_view> missing_nemotron_function(const platform::SpeechBridgeApi& api) {
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_offline_supported);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_offline_create);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_offline_transcribe);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_offline_reset);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_stream_begin);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_stream_push_samples);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_stream_finish);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_stream_cancel);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_offline_string_free);
  TIVRO_REQUIRE_BRIDGE_FN(api, nemotron_offline_free);
  return std::nullopt;
}

#undef TIVRO_REQUIRE_BRIDGE_FN

core::asr::AsrResult<std::vector<float>> decode_for_bridge(const AudioFileDecoder& decoder,
                                                           const std::filesystem::path& path) {
  std::expected<std::vector<float>, std::string> samples =
      decoder ? decoder(path, kBridgeSampleRate) : std::unexpected(std::string("no audio decoder available"));
  if (!samples)
    return core::fail(core::asr::AsrErrorKind::Invalid,
                      fmt::format("Failed to decode audio {}: {}", path.string(), samples.error()));
  return std::move(*samples);
}

core::asr::AsrError missing_function_error(std::string_view name) {
  return {core::asr::AsrErrorKind::Unsupported,
          fmt::format("speech bridge unavailable: missing symbol {}", name)};
}

std::int32_t compute_unit_code(std::string_view compute_type) {
  const std::string lower = core::ascii_lower(compute_type);
  if (lower == "metal") return 1;
  if (lower == "coreml" || lower == "ane") return 2;
  if (lower == "cpu") return 3;
  return 0;
}

std::string lossy_utf8(std::string_view bytes) {
  return core::to_valid_utf8(bytes, core::Utf8Replacement::PerByte);
}

core::asr::AsrError take_bridge_error(char* error, core::asr::AsrErrorKind kind) {
  core::asr::AsrError out{kind, lossy_utf8(error)};
  std::free(error);
  return out;
}

std::string take_bridge_text(char* text, void (*release)(char*)) {
  std::string out(text);
  release(text);
  return out;
}

TrimmedAudio trim_long_recording(std::span<const float> samples, bool enable_vad,
                                 std::string_view engine_label) {
  TrimmedAudio out;
  out.original_secs = static_cast<float>(samples.size()) / static_cast<float>(kBridgeSampleRate);
  out.processed_secs = out.original_secs;
  out.long_recording = out.original_secs >= kLongRecordingSecs;
  if (!out.long_recording || !enable_vad) return out;
  out.trim_attempted = true;
  out.trimmed = core::asr::apply_energy_vad_with_padding(samples, kBridgeSampleRate);
  if (out.trimmed) {
    out.processed_secs = static_cast<float>(out.trimmed->size()) / static_cast<float>(kBridgeSampleRate);
    logger()->info("{} VAD trimmed long recording: {}s -> {}s", engine_label, out.original_secs,
                   out.processed_secs);
  } else {
    logger()->warn("{} VAD fallback to full audio (duration {}s)", engine_label, out.original_secs);
  }
  return out;
}

core::asr::AsrResult<core::asr::AsrTranscription> transcribe_with_retry(
    std::string_view label, const std::function<core::asr::AsrResult<core::asr::AsrTranscription>()>& attempt,
    const std::function<core::asr::AsrResult<void>()>& reset) {
  auto first = attempt();
  if (first) return first;
  const std::string primary = first.error().message;
  logger()->warn("{} transcription failed (primary attempt): {}", label, primary);
  if (auto r = reset(); !r) {
    return core::fail(core::asr::AsrErrorKind::Failed,
                      fmt::format("{} reset failed after primary error: {}", label, r.error().message));
  }
  auto second = attempt();
  if (!second) {
    return core::fail(core::asr::AsrErrorKind::Failed,
                      fmt::format("{} transcription failed after reset. primary={}, retry={}", label, primary,
                                  second.error().message));
  }
  logger()->info("{} recovered after reset and retry", label);
  return second;
}

}  // namespace tivro::asr::engines::parakeet_pack
