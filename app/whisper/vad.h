#pragma once
// The built-in voice-activity model installed beside a whisper model, and the recommended
// voice-activity settings with their environment overrides.

#include <filesystem>
#include <string_view>

#include "app/whisper/engine.h"

namespace tivro::whisper {

inline constexpr std::string_view kBuiltinVadFileName = "ggml-silero-v5.1.2.bin";
inline constexpr std::size_t kBuiltinVadSize = 885098;

// The bytes the program carries for the voice-activity model.
std::string_view builtin_vad_model_bytes();

// Installs the model as <folder>/vad/ggml-silero-v5.1.2.bin unless an identical file is there, and
// returns its path. The file is replaced atomically, so a reader never sees a torn model.
[[nodiscard]] WhisperResult<std::filesystem::path> ensure_builtin_vad_model(
    const std::filesystem::path& folder);

// Settings for the runtime's voice-activity detection; each value may be overridden through its
// TIVRO_WHISPER_VAD_ environment variable (unparsable values fall back to the default).
WhisperVadRuntime recommended_runtime_config(const std::filesystem::path& model_path);

}  // namespace tivro::whisper
