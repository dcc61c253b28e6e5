#include "speech-bridge/frame.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/ascii.h"
#include "core/enum_text.h"
#include "core/utf8.h"
#include "speech-bridge/speech_pack.h"

namespace tivro::speech_bridge {

BridgeError make_error(SpeechBridgeError error) {
  switch (error) {
    case SpeechBridgeError::invalidModelDirectory:
      return {"SpeechBridgeError", 0, "SpeechBridge: model directory is invalid"};
    case SpeechBridgeError::notSupported:
      return {"SpeechBridgeError", 1, "SpeechBridge: CoreML bridge requires macOS 13 or later"};
    case SpeechBridgeError::alreadyFinalized:
      return {"SpeechBridgeError", 2, "SpeechBridge: session already finalized"};
  }
  return {"SpeechBridgeError", 0, "SpeechBridge: model directory is invalid"};
}

BridgeError family_error(std::string_view domain, int code, std::string description) {
  return {std::string(domain), code, std::move(description)};
}

std::string escape_slashes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '/') {
      out += "\\/";
    } else {
      out += c;
    }
  }
  return out;
}

char* copy_c_string(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void export_error(const BridgeError& error, char** out) {
  if (out == nullptr) return;
  if (*out != nullptr) std::free(*out);
  *out = copy_c_string(error.description);
}

std::optional<std::string> input_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  if (!core::is_valid_utf8(value)) return std::nullopt;
  return value;
}

void configure_speech_pack_registry() {
  static std::once_flag once;
  std::call_once(once, [] {
    SpeechPack::instance().set_revision_override(std::string(repository_name(ParakeetModelVersion::ultra)),
                                                 std::string(kUltraPinnedRevision));
  });
}

ComputeUnits map_compute_units(std::int32_t argument) {
  switch (argument) {
    case 1:
      return ComputeUnits::cpuAndGPU;
    case 2:
      return ComputeUnits::cpuAndNeuralEngine;
    case 3:
      return ComputeUnits::cpuOnly;
    default:
      return ComputeUnits::all;
  }
}

namespace {
constexpr auto kVersionNames = core::make_enum_texts<ParakeetModelVersion>("ParakeetModelVersion", "tdtV2",
                                                                           "tdtV3", "ultra", "japanese");
constexpr auto kRepositoryNames = core::make_enum_texts<ParakeetModelVersion>(
    "ParakeetModelVersion", "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v3-coreml",
    "parakeet-ultra-coreml", "parakeet-0.6b-ja-coreml");
}  // namespace

std::string_view version_name(ParakeetModelVersion version) {
  return kVersionNames.text(version);
}

std::string_view repository_name(ParakeetModelVersion version) {
  return kRepositoryNames.text(version);
}

BridgeResult<ParakeetModelVersion> parakeet_model_version(std::string_view model_id) {
  const std::string id = core::ascii_lower(core::ascii_trim(model_id));
  if (id == "parakeet-ultra-coreml" || id == "parakeet-ultra") return ParakeetModelVersion::ultra;
  if (id == "parakeet-tdt-0.6b-v2-coreml" || id == "parakeet-tdt-0.6b-v2") return ParakeetModelVersion::tdtV2;
  if (id == "parakeet-tdt-0.6b-v3-coreml" || id == "parakeet-tdt-0.6b-v3") return ParakeetModelVersion::tdtV3;
  if (id == "parakeet-0.6b-ja-coreml" || id == "parakeet-ja") return ParakeetModelVersion::japanese;
  return std::unexpected(make_error(SpeechBridgeError::invalidModelDirectory));
}

AsrConfiguration tivro_asr_configuration(ParakeetModelVersion version) {
  AsrConfiguration c;
  if (version == ParakeetModelVersion::tdtV2 || version == ParakeetModelVersion::japanese) {
    c.mel_chunk_context_override = false;
  }
  return c;
}

}  // namespace tivro::speech_bridge
