#pragma once
// The Nemotron 2,240 ms bundle on disk: its cache folder, the completeness test, and the staged
// download of the pinned revision from the model hub.

#include <filesystem>
#include <string>
#include <vector>

#include "speech-bridge/frame.h"
#include "speech-bridge/hub_download.h"

namespace tivro::speech_bridge {

inline constexpr std::string_view kNemotronDomain = "NemoTronBridge";
inline constexpr std::string_view kNemotronRepository = "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
inline constexpr std::string_view kNemotronRevision = "2d4cd1682fc12d742ec08c8073f7c0c4ae7501a7";
inline constexpr std::string_view kNemotronSubfolder = "multilingual/2240ms";
inline constexpr std::string_view kNemotronCacheName =
    "nemotron-3.5-asr-streaming-multilingual-0.6b-coreml-2240ms";

struct DownloadFile {
  std::string remote_path;
  std::string relative_path;
  std::int64_t size = 0;
  std::optional<std::string> sha256;
};

std::filesystem::path nemotron_cache_directory();
// Required folders and files present, and every file the download recorded still of its size.
bool nemotron_models_exist(const std::filesystem::path& folder);
// The complete cache folder, downloading the bundle through a staging folder when needed.
[[nodiscard]] BridgeResult<std::filesystem::path> ensure_nemotron_model_cache();
// Removes the cached bundle so that the next ensure fetches it again.
void discard_nemotron_model_cache();

// Maps the listing to files below the subfolder; refuses entries outside it or with unsafe paths.
[[nodiscard]] BridgeResult<std::vector<DownloadFile>> plan_bundle_download(
    const std::vector<HuggingFaceTreeEntry>& entries, std::string_view subfolder);

}  // namespace tivro::speech_bridge
