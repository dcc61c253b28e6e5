#pragma once
// The Mandarin CTC model set: its files, cache folder, completeness test, staged download from the
// model hub, vocabulary formats, and loading into one record. The three model stages are simulated
// Core ML models (see ctc_stages.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "speech-bridge/ctc_stages.h"
#include "speech-bridge/frame.h"
#include "speech-bridge/hub_download.h"

namespace tivro::speech_bridge {

inline constexpr std::string_view kCtcModelsDomain = "TivroCtcZhCnModels";
inline constexpr std::string_view kCtcRepository = "parakeet-ctc-0.6b-zh-cn-coreml";
inline constexpr std::int64_t kCtcBlankId = 7000;

struct TivroCtcZhCnModels {
  CtcStage preprocessor;
  CtcStage encoder;
  CtcStage decoder;
  std::map<std::int64_t, std::string> vocabulary;
  std::int64_t blank_id = kCtcBlankId;
};

std::filesystem::path ctc_default_cache_directory();
bool ctc_models_exist(const std::filesystem::path& folder);
// The listing's files to fetch: inside one of the model folders, or any "vocab.json".
[[nodiscard]] BridgeResult<std::vector<DownloadFileSpec>> select_ctc_download_files(
    const std::vector<HuggingFaceTreeEntry>& entries);
[[nodiscard]] BridgeResult<void> download_ctc_models(const std::filesystem::path& target);
[[nodiscard]] BridgeResult<std::map<std::int64_t, std::string>> load_ctc_vocabulary(
    const std::filesystem::path& folder);
[[nodiscard]] BridgeResult<TivroCtcZhCnModels> load_ctc_models(const std::filesystem::path& folder,
                                                               ComputeUnits units);

}  // namespace tivro::speech_bridge
