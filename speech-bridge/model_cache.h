#pragma once
// Verification and refresh of a cached Parakeet model repository: the expected commit from the
// application's resource manifest, the refresh marker in the cache folder, and a signature over the
// cached files. A stale cache is replaced through a staging folder; nothing here fails its caller.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "speech-bridge/frame.h"

namespace tivro::speech_bridge {

inline constexpr std::string_view kSpeechPackRevision = "503b4bd1bbf7220882de39fe8ae6716aae4132da";
inline constexpr std::string_view kRefreshMarkerName = ".tivro_speechpack_revision.txt";

struct RefreshMarker {
  std::string revision;
  std::optional<std::string> model_commit;
  std::optional<std::string> cache_signature;
};

struct CacheFingerprintEntry {
  std::string path;
  bool exists = false;
  std::string kind;  // "missing", "file", "directory"
  std::optional<std::uint64_t> bytes;
  std::optional<std::int64_t> file_count;
  std::optional<std::int64_t> modified_unix_seconds;
  std::optional<std::string> metadata_signature;
  std::optional<std::string> content_sha256;
};

struct CacheSignatureResult {
  std::optional<std::string> signature;
  std::vector<CacheFingerprintEntry> entries;
};

// Resource base folders: TIVRO_RESOURCES_DIR when set, the "Resources" folder beside the
// executable's folder, and (debug builds only) the working folder and its "resources".
std::optional<std::filesystem::path> bundled_manifest_url(ParakeetModelVersion version);
std::optional<std::string> bundled_asr_model_commit(ParakeetModelVersion version);

std::optional<RefreshMarker> read_refresh_marker(const std::filesystem::path& cache_dir);
void write_refresh_marker(const std::filesystem::path& cache_dir,
                          const std::optional<std::string>& model_commit,
                          const std::optional<std::string>& cache_signature);

std::vector<std::string> asr_required_cache_paths(ParakeetModelVersion version);
CacheFingerprintEntry cache_entry_fingerprint(const std::filesystem::path& root, const std::string& relative);
nlohmann::ordered_json to_json(const CacheFingerprintEntry& entry);
CacheSignatureResult asr_cache_signature_result(const std::filesystem::path& cache_dir,
                                                ParakeetModelVersion version);
void log_asr_cache_fingerprint(std::string_view stage, ParakeetModelVersion version,
                               const std::filesystem::path& cache_dir,
                               const std::optional<std::string>& expected_commit,
                               std::optional<CacheSignatureResult> result = std::nullopt);

enum class RefreshDecision { keep, refresh };
RefreshDecision decide_refresh(ParakeetModelVersion version, const std::optional<RefreshMarker>& marker,
                               const std::optional<std::string>& expected_commit,
                               const std::optional<std::string>& computed_signature);
void refresh_asr_models_if_needed(ParakeetModelVersion version,
                                  const std::optional<std::string>& expected_commit);
[[nodiscard]] BridgeResult<void> replace_repo_directory(const std::filesystem::path& staging,
                                                        const std::filesystem::path& destination);

}  // namespace tivro::speech_bridge
