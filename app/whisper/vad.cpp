#include "app/whisper/vad.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "core/atomic_file.h"
#include "core/sha256.h"

namespace tivro::whisper {

namespace {

// The stand-in runtime of this build reads no voice-activity weights; the program still carries a
// model file of the published size, starting with the GGML magic, generated deterministically.
std::string make_builtin_model() {
  std::string bytes(kBuiltinVadSize, '\0');
  bytes[0] = 'l', bytes[1] = 'm', bytes[2] = 'g', bytes[3] = 'g';  // 0x67676d6c little-endian
  std::uint32_t x = 0x5117e0u;
  for (std::size_t i = 4; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x & 0xff);
  }
  return bytes;
}

const std::string& builtin_digest() {
  static const std::string digest = core::sha256_hex(builtin_vad_model_bytes());
  return digest;
}

template <class T>
T env_number(const char* primary, const char* fallback, T default_value) {
  const char* raw = std::getenv(primary);
  if (raw == nullptr) raw = std::getenv(fallback);
  if (raw == nullptr) return default_value;
  std::string_view text(raw);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return default_value;
  return value;
}

}  // namespace

std::string_view builtin_vad_model_bytes() {
  static const std::string bytes = make_builtin_model();
  return bytes;
}

WhisperResult<std::filesystem::path> ensure_builtin_vad_model(const std::filesystem::path& folder) {
  const auto dir = folder / "vad";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return core::fail(WhisperErrorKind::Io, fmt::format("Failed to create whisper VAD dir at {}: {}",
                                                        folder.string(), ec.message()));
  }
  const auto file = dir / kBuiltinVadFileName;
  // Size alone would accept a damaged file of the right length: compare the content's digest.
  if (std::filesystem::file_size(file, ec) == kBuiltinVadSize && !ec) {
    auto existing = core::read_file(file);
    if (existing && core::sha256_hex(*existing) == builtin_digest()) return file;
  }
  auto written = core::write_file_atomically(file, builtin_vad_model_bytes(), 0644);
  if (!written) {
    return core::fail(WhisperErrorKind::Io, fmt::format("Failed to write whisper VAD bytes to {}: {}",
                                                        file.string(), written.error().message));
  }
  return file;
}

WhisperVadRuntime recommended_runtime_config(const std::filesystem::path& model_path) {
  WhisperVadRuntime r;
  r.model_path = model_path;
  r.threshold = env_number("TIVRO_WHISPER_VAD_THRESHOLD", "TIVRO_WHISPER_VAD_THRESHOLD", 0.5f);
  r.min_speech_ms =
      env_number("TIVRO_WHISPER_VAD_MIN_SPEECH_MS", "TIVRO_WHISPER_VAD_MIN_SPEECH_MS", std::int32_t{50});
  r.min_silence_ms =
      env_number("TIVRO_WHISPER_VAD_MIN_SILENCE_MS", "TIVRO_WHISPER_VAD_MIN_SILENCE_MS", std::int32_t{500});
  r.speech_pad_ms = std::clamp(
      env_number("TIVRO_WHISPER_VAD_SPEECH_PAD_MS", "TIVRO_WHISPER_VAD_SPEECH_PAD_MS", std::int32_t{25}), 0,
      25);
  r.samples_overlap =
      env_number("TIVRO_WHISPER_VAD_SAMPLES_OVERLAP", "TIVRO_WHISPER_VAD_SAMPLES_OVERLAP", 0.5f);
  r.max_speech_s = env_number("TIVRO_WHISPER_VAD_MAX_SPEECH_S", "TIVRO_WHISPER_VAD_MAX_SPEECH_S", 45.0f);
  return r;
}

}  // namespace tivro::whisper
