#include "app/commands/recording/stop/asr_route.h"

#include "app/commands/recording/stop/emphasis.h"
#include "core/ascii.h"
#include "core/enum_text.h"

namespace tivro::commands::recording {

namespace {}  // namespace

const char* local_asr_family_name(LocalAsrFamily family) {
  static constexpr auto kTexts = core::make_enum_texts<LocalAsrFamily>(
      "LocalAsrFamily", "Whisper", "Parakeet", "MandarinCtc", "Nemotron", "Other");
  return kTexts.text(family).data();
}

bool local_is_fast_asr(LocalAsrFamily family) {
  return family == LocalAsrFamily::Parakeet || family == LocalAsrFamily::MandarinCtc ||
         family == LocalAsrFamily::Nemotron;
}

MacCloudRouteOverride parse_mac_cloud_route_override(std::optional<std::string_view> value) {
  if (!value) return MacCloudRouteOverride::Auto;
  const auto v = normalized_mode(*value);
  if (v == "local") return MacCloudRouteOverride::Local;
  if (v == "cleanup_only" || v == "cleanup-only" || v == "cleanup") return MacCloudRouteOverride::CleanupOnly;
  if (v == "full_cloud" || v == "full-cloud" || v == "cloud") return MacCloudRouteOverride::FullCloud;
  return MacCloudRouteOverride::Auto;
}

std::string canonical_engine_name(std::string_view engine_name) {
  for (std::string_view known :
       {"whisper.cpp", "nemo", "sherpa-onnx", "onnx-runtime", "parakeet-pack", "nemotron-pack"})
    if (engine_name == known) return std::string(known);
  return "whisper.cpp";
}

std::optional<std::string> asr_engine_type_from_model_catalog(
    const std::optional<std::vector<CatalogModel>>& catalog, const std::optional<std::string>& model_id) {
  if (!model_id || !catalog) return std::nullopt;
  const auto id = core::ascii_trim(*model_id, " \t\r\n");
  if (id.empty()) return std::nullopt;
  for (const auto& m : *catalog)
    if (m.id == id) return canonical_engine_name(m.engine);
  return std::nullopt;
}

bool is_parakeet_onnx_model_id(std::string_view model_id) {
  const auto l = core::ascii_lower(model_id);
  return l == "parakeet-tdt-0.6b-v2-int8-onnx" || l == "parakeet-tdt-0.6b-v3-int8-onnx";
}

bool is_whisper_onnx_model_id(std::string_view model_id) {
  return normalized_mode(model_id) == "whisper-large-v3-turbo-q4f16-onnx";
}

LocalAsrFamily classify_local_asr_family(const std::optional<std::string>& engine_type,
                                         std::string_view model_id) {
  if (core::ascii_iequals(model_id, "parakeet-ctc-0.6b-zh-cn-coreml")) return LocalAsrFamily::MandarinCtc;
  if (engine_type) {
    if (*engine_type == "whisper.cpp") return LocalAsrFamily::Whisper;
    if (*engine_type == "parakeet-pack") return LocalAsrFamily::Parakeet;
    if (*engine_type == "nemotron-pack") return LocalAsrFamily::Nemotron;
    if (*engine_type == "onnx-runtime") {
      if (is_parakeet_onnx_model_id(model_id)) return LocalAsrFamily::Parakeet;
      if (is_whisper_onnx_model_id(model_id)) return LocalAsrFamily::Whisper;
      return LocalAsrFamily::Other;
    }
  }
  const auto l = core::ascii_lower(model_id);
  if (is_parakeet_onnx_model_id(model_id)) return LocalAsrFamily::Parakeet;
  if (l.find("parakeet") != std::string::npos && l.find("coreml") != std::string::npos)
    return LocalAsrFamily::Parakeet;
  if (l.find("nemotron") != std::string::npos || l.find("nemo-tron") != std::string::npos)
    return LocalAsrFamily::Nemotron;
  if (is_whisper_onnx_model_id(model_id) || l.find("whisper") != std::string::npos)
    return LocalAsrFamily::Whisper;
  return LocalAsrFamily::Other;
}

AsrRouteDecision select_desktop_asr_route(const DesktopAsrRouteInput& in) {
  if (!in.cloud_transcription_enabled) return {"cloud_acceleration_off", false};
  if (in.cloud_skip_reason) return {"cloud_asr_skip_reason", false};
  if (in.cloud_asr_in_cooldown) return {"cloud_asr_cooldown", false};
  if (!in.regional_full_cloud_available) return {"regional_full_cloud_unavailable", false};
  switch (in.route_override) {
    case MacCloudRouteOverride::Local:
      return {"local", false};
    case MacCloudRouteOverride::CleanupOnly:
      return {"cleanup_only", false};
    case MacCloudRouteOverride::FullCloud:
      return {"override_full_cloud", true};
    case MacCloudRouteOverride::Auto:
      break;
  }
  switch (in.platform) {
    case DesktopPlatform::Windows:
      switch (in.family) {
        case LocalAsrFamily::Whisper:
          return {"windows_whisper_cloud_preferred", true};
        case LocalAsrFamily::Parakeet:
          return {"windows_parakeet_cloud_preferred", true};
        case LocalAsrFamily::MandarinCtc:
          return {"windows_mandarin_cloud_preferred", true};
        case LocalAsrFamily::Nemotron:
          return {"windows_nemotron_cloud_preferred", true};
        case LocalAsrFamily::Other:
          return {"windows_other_cloud_preferred", true};
      }
      break;
    case DesktopPlatform::MacosAppleSilicon:
      return {"mac_apple_silicon_regional_cloud_default", true};
    case DesktopPlatform::MacosIntel:
      return {"mac_intel_cloud_default", true};
    case DesktopPlatform::Other:
      break;
  }
  return {"local_default", false};
}

std::optional<std::string> cloud_skip_reason(bool cloud_transcription_enabled, std::size_t audio_samples,
                                             float duration_s, bool regional_upload_active,
                                             bool speech_gate_passed) {
  if (!cloud_transcription_enabled) return std::nullopt;
  if (audio_samples == 0) return "empty-buffer";
  if (!regional_upload_active && duration_s < 1.0f) return "too-short";
  if (!speech_gate_passed) return "no-voice";
  return std::nullopt;
}

bool cloud_cleanup_requested(bool llm_enabled, bool light_cleanup_active, std::string_view mode,
                             std::string_view recording_type) {
  const auto m = normalized_mode(mode);
  const bool cloud_mode = m == "clean" || m == "message" || m == "email" || m == "translate" || m == "note";
  return (llm_enabled && !light_cleanup_active && cloud_mode) ||
         core::ascii_iequals(recording_type, "professional-note");
}

bool regional_full_cloud_available(const RegionalAvailability& regional, std::string_view recording_type,
                                   bool cleanup_requested) {
  return regional.regional_dictation_enabled && !core::ascii_iequals(recording_type, "meeting") &&
         regional.regional_full_mode && cleanup_requested && regional.base_url_configured;
}

AsrRouteDecision stop_recognition_route(UploadExpected expected_at_start, bool regional_upload_active,
                                        const DesktopAsrRouteInput& input) {
  if (expected_at_start == UploadExpected::Yes) return {"recording_start_cloud_route", true};
  if (expected_at_start == UploadExpected::No && !regional_upload_active)
    return {"recording_start_local_route", false};
  return select_desktop_asr_route(input);
}

}  // namespace tivro::commands::recording
