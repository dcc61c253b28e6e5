#pragma once
// Which recognition a stop uses: the on-device model family of the session and whether the final
// recognition belongs to the cloud or to the device.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivro::commands::recording {

enum class LocalAsrFamily { Whisper, Parakeet, MandarinCtc, Nemotron, Other };
const char* local_asr_family_name(LocalAsrFamily family);
bool local_is_fast_asr(LocalAsrFamily family);

enum class DesktopPlatform { Windows, MacosAppleSilicon, MacosIntel, Other };
enum class MacCloudRouteOverride { Auto, Local, CleanupOnly, FullCloud };

// Parses the override switch: "local"; "cleanup_only"/"cleanup-only"/"cleanup"; "full_cloud"/
// "full-cloud"/"cloud"; anything else (or nothing) is Auto.
MacCloudRouteOverride parse_mac_cloud_route_override(std::optional<std::string_view> value);

// The engine names of catalog models. An unknown name counts as "whisper.cpp".
std::string canonical_engine_name(std::string_view engine_name);

// One catalog model as the route reads it: its id and its engine name.
struct CatalogModel {
  std::string id;
  std::string engine;
};

// The engine of the catalog model whose id equals the trimmed id exactly; none without a catalog,
// a blank id or no such model.
std::optional<std::string> asr_engine_type_from_model_catalog(
    const std::optional<std::vector<CatalogModel>>& catalog, const std::optional<std::string>& model_id);

bool is_parakeet_onnx_model_id(std::string_view model_id);
bool is_whisper_onnx_model_id(std::string_view model_id);

LocalAsrFamily classify_local_asr_family(const std::optional<std::string>& engine_type,
                                         std::string_view model_id);

struct DesktopAsrRouteInput {
  std::optional<std::string> cloud_skip_reason;
  LocalAsrFamily family = LocalAsrFamily::Other;
  DesktopPlatform platform = DesktopPlatform::Other;
  MacCloudRouteOverride route_override = MacCloudRouteOverride::Auto;
  bool cloud_transcription_enabled = false;
  bool cloud_asr_in_cooldown = false;
  bool regional_full_cloud_available = false;
};

struct AsrRouteDecision {
  std::string reason;
  bool use_cloud = false;
  bool operator==(const AsrRouteDecision&) const = default;
};

AsrRouteDecision select_desktop_asr_route(const DesktopAsrRouteInput& input);

// Why cloud recognition must not be tried for this buffer: "empty-buffer", "too-short" or
// "no-voice"; none when cloud transcription is off or nothing speaks against it.
std::optional<std::string> cloud_skip_reason(bool cloud_transcription_enabled, std::size_t audio_samples,
                                             float duration_s, bool regional_upload_active,
                                             bool speech_gate_passed);

// Cloud clean-up requested for this stop: clean-up on, light clean-up not active and a cloud mode,
// or a professional-note recording.
bool cloud_cleanup_requested(bool llm_enabled, bool light_cleanup_active, std::string_view mode,
                             std::string_view recording_type);

struct RegionalAvailability {
  bool regional_dictation_enabled = false;
  bool regional_full_mode = true;
  bool base_url_configured = false;
};

bool regional_full_cloud_available(const RegionalAvailability& regional, std::string_view recording_type,
                                   bool cleanup_requested);

enum class UploadExpected { Yes, No, Unknown };

// The stop's own route: a recording started on the cloud stays there; one started locally without
// an active upload stays local; otherwise the desktop table decides.
AsrRouteDecision stop_recognition_route(UploadExpected expected_at_start, bool regional_upload_active,
                                        const DesktopAsrRouteInput& input);

}  // namespace tivro::commands::recording
