#pragma once
// The mechanics the two speech-bridge engines share: the compute-unit code handed to the bridge's
// create functions, the error out-parameter and result-text conventions of its C functions, the
// voice-activity trim of very long recordings, and one retry after a reset.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/native_libraries.h"
#include "core/asr/engine.h"

namespace tivro::asr::engines::parakeet_pack {

inline constexpr std::uint32_t kBridgeSampleRate = 16000;
inline constexpr float kLongRecordingSecs = 1200.0f;

// Decodes an audio file into mono float samples at the given rate, or says why not.
using AudioFileDecoder = std::function<std::expected<std::vector<float>, std::string>(
    const std::filesystem::path&, std::uint32_t)>;

// The file's samples at the bridge's rate, or "Failed to decode audio <path>: <why>" (also when no
// decoder is given).
core::asr::AsrResult<std::vector<float>> decode_for_bridge(const AudioFileDecoder& decoder,
                                                           const std::filesystem::path& path);

// "metal" 1, "coreml"/"ane" 2, "cpu" 3, anything else 0 (all units). Lower-cased, not trimmed.
std::int32_t compute_unit_code(std::string_view compute_type);

// The first bridge function an engine needs that the loaded table lacks (none: all bound). An
// engine refuses to load rather than call through a missing function.
std::optional<std::string_view> missing_parakeet_function(const platform::SpeechBridgeApi& api, bool ctc);
std::optional<std::string_view> missing_nemotron_function(const platform::SpeechBridgeApi& api);
// "speech bridge unavailable: missing symbol <name>"
core::asr::AsrError missing_function_error(std::string_view name);

// Turns a bridge error text into an error value and releases it with free(). Invalid UTF-8 is
// replaced so the message is always printable.
core::asr::AsrError take_bridge_error(char* error,
                                      core::asr::AsrErrorKind kind = core::asr::AsrErrorKind::Failed);

// Copies a result text and releases it at once with the bridge's own release function.
std::string take_bridge_text(char* text, void (*release)(char*));

// Bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The audio a long recording is decoded from: trimmed to its speech when it is at least 1200 s long
// and trimming is allowed; otherwise (or when trimming finds nothing to cut) the input itself.
struct TrimmedAudio {
  std::optional<std::vector<float>> trimmed;  // none: use the input
  bool long_recording = false;
  bool trim_attempted = false;
  float original_secs = 0.0f;
  float processed_secs = 0.0f;
};
TrimmedAudio trim_long_recording(std::span<const float> samples, bool enable_vad,
                                 std::string_view engine_label);

// Runs `attempt`; after a failure resets with `reset` and runs it once more. `label` is the engine's
// name in the messages ("Parakeet Pack", "NemoTron Pack").
core::asr::AsrResult<core::asr::AsrTranscription> transcribe_with_retry(
    std::string_view label, const std::function<core::asr::AsrResult<core::asr::AsrTranscription>()>& attempt,
    const std::function<core::asr::AsrResult<void>()>& reset);

}  // namespace tivro::asr::engines::parakeet_pack
