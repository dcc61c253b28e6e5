#pragma once
// The records that cross the speech-engine interface: per-call options, the transcription result,
// the engine's self-description, the vocabulary-boost report, the engine configuration and the
// engine kind with its name parsing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::core::asr {

enum class EngineType : std::uint8_t {
  WhisperCpp = 0,
  NeMo = 1,
  SherpaOnnx = 2,
  OnnxRuntime = 3,
  ParakeetPack = 4,
  NemoTronPack = 5,
};

// Parses an engine name leniently: case, surrounding white space and the separators '.', '-' and
// '_' are ignored, so every display text parses back to its own kind.
std::optional<EngineType> try_from_engine_name(std::string_view name);
// The kind named by `name`, WhisperCpp when the name is not recognised.
EngineType engine_type_from_string(std::string_view name);
// Display text: "whisper.cpp", "nemo", "sherpa-onnx", "onnx-runtime", "parakeet-pack", "nemotron-pack".
std::string to_string(EngineType type);
// The member name used in diagnostics ("WhisperCpp", ...).
std::string_view member_name(EngineType type);

struct TranscribeOptions {
  std::optional<std::string> language;
  std::optional<std::vector<std::string>> language_allowlist;
  std::vector<std::string> language_history;
  bool auto_detect_language = false;
  bool translate = false;
  float temperature = 0.0f;
  std::uint32_t beam_size = 1;
  bool enable_timestamps = false;
  bool enable_diarization = false;
  bool multilingual_safety = false;
  bool enable_vad = false;
  std::optional<std::vector<float>> fallback_full_audio;
  std::optional<float> no_speech_thold_override;
  std::optional<float> logprob_thold_override;

  bool operator==(const TranscribeOptions&) const = default;
};

// Diagnostic form: the record name followed by its fields in declaration order. The full audio is
// shown by its length only.
std::string to_debug_string(const TranscribeOptions& options);

struct AsrWord {
  std::string word;
  std::optional<std::string> speaker_id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  float confidence = 0.0f;
  bool operator==(const AsrWord&) const = default;
};

struct AsrSegment {
  std::string text;
  std::optional<std::string> speaker_id;
  std::optional<std::vector<AsrWord>> words;
  std::optional<float> confidence;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const AsrSegment&) const = default;
};

struct VocabularyBoostMetadata {
  bool enabled = false;
  std::uint64_t term_count = 0;
  std::vector<std::string> detected_terms;
  std::vector<std::string> applied_terms;
  bool transcript_changed = false;
  bool operator==(const VocabularyBoostMetadata&) const = default;
};

// The result of one recognition. `processing_ms` is how long the engine worked (0 when it does not
// measure it).
struct AsrTranscription {
  std::string text;
  std::vector<AsrSegment> segments;
  std::optional<std::string> language;
  std::optional<VocabularyBoostMetadata> vocabulary_boost;
  std::uint64_t processing_ms = 0;
  bool operator==(const AsrTranscription&) const = default;
};
using AsrTranscript = AsrTranscription;

struct EngineInfo {
  std::string name;
  std::string version;
  std::vector<std::string> supported_formats;
  std::vector<std::string> hardware_acceleration;
  bool batch_processing = false;
  bool streaming_support = false;
  bool operator==(const EngineInfo&) const = default;
};

struct EngineConfig {
  EngineType engine_type = EngineType::WhisperCpp;
  bool use_gpu = false;
  std::uint32_t n_threads = 0;
  std::string compute_type;
  std::string model_id;
  std::map<std::string, std::string> custom_params;
  bool operator==(const EngineConfig&) const = default;
};

std::string to_debug_string(const EngineConfig& config);

// What load_model is given: the model file (for Core ML models the manifest.json in the model's
// folder), further files, the file format and the catalogue id.
struct ModelFiles {
  std::filesystem::path main_file;
  std::vector<std::filesystem::path> additional_files;
  std::string format;
  std::string model_id;
  bool operator==(const ModelFiles&) const = default;
};

// JSON forms with the keys in their fixed order.
nlohmann::ordered_json to_json(const VocabularyBoostMetadata& meta);
nlohmann::ordered_json to_json(const EngineInfo& info);

}  // namespace tivro::core::asr
