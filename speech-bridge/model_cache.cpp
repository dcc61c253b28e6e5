#include "speech-bridge/model_cache.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/ascii.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/utf8.h"
#include "speech-bridge/speech_pack.h"

namespace tivro::speech_bridge {

namespace fs = std::filesystem;

namespace {

TIVRO_DEFINE_LOGGER("tivro::speech_bridge::parakeet_offline");

constexpr std::uintmax_t kContentDigestLimit = 2097152;

std::string manifest_relative_path(ParakeetModelVersion version) {
  return "models/coreml/" + std::string(repository_name(version)) + "/manifest.json";
}

std::optional<std::int64_t> unix_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  const double secs = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  return static_cast<std::int64_t>(std::llround(secs));
}

std::string opt_or_none(const std::optional<std::string>& v) {
  return v.value_or("none");
}

}  // namespace

std::optional<fs::path> bundled_manifest_url(ParakeetModelVersion version) {
  std::string rel(manifest_relative_path(version));
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  std::vector<fs::path> bases;
  if (const char* dir = std::getenv("TIVRO_RESOURCES_DIR"); dir != nullptr && *dir != '\0') {
    bases.emplace_back(dir);
  }
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) bases.push_back(exe.parent_path().parent_path() / "Resources");
#ifndef NDEBUG
  // Development builds also look beside the working folder; release builds trust only the
  // application's own resources, so a stray file cannot set the expected commit.
  bases.push_back(fs::current_path(ec));
  bases.push_back(fs::current_path(ec) / "resources");
#endif
  for (const auto& base : bases) {
    for (const auto& candidate : {fs::path(rel), fs::path("resources") / rel}) {
      if (fs::exists(base / candidate, ec)) return base / candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> bundled_asr_model_commit(ParakeetModelVersion version) {
  auto url = bundled_manifest_url(version);
  if (!url) {
    logger()->error(
        "ParakeetOfflineBridge: bundled manifest not found for {}; using revision-only refresh checks",
        version_name(version));
    return std::nullopt;
  }
  auto text = core::read_file(*url);
  nlohmann::json manifest;
  if (text) manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!text || manifest.is_discarded() || !manifest.is_object()) {
    logger()->error("ParakeetOfflineBridge: failed reading bundled manifest {}: {}", url->string(),
                    text ? "not a JSON object" : text.error().message);
    return std::nullopt;
  }
  std::string commit;
  if (manifest.contains("source") && manifest["source"].is_object() &&
      manifest["source"].contains("commit") && manifest["source"]["commit"].is_string()) {
    commit = core::ascii_trim(manifest["source"]["commit"].get<std::string>());
  }
  if (commit.empty()) {
    logger()->error(
        "ParakeetOfflineBridge: manifest {} has no source.commit; using revision-only refresh checks",
        url->filename().string());
    return std::nullopt;
  }
  return commit;
}

std::optional<RefreshMarker> read_refresh_marker(const fs::path& cache_dir) {
  auto text = core::read_file(cache_dir / kRefreshMarkerName);
  if (!text) return std::nullopt;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_discarded() && json.is_object() && json.contains("revision") && json["revision"].is_string()) {
    RefreshMarker m{json["revision"].get<std::string>(), std::nullopt, std::nullopt};
    if (json.contains("modelCommit") && json["modelCommit"].is_string())
      m.model_commit = json["modelCommit"].get<std::string>();
    if (json.contains("cacheSignature") && json["cacheSignature"].is_string())
      m.cache_signature = json["cacheSignature"].get<std::string>();
    return m;
  }
  const std::string plain(core::ascii_trim(*text));
  if (plain.empty() || !core::is_valid_utf8(plain)) return std::nullopt;
  return RefreshMarker{plain, std::nullopt, std::nullopt};
}

void write_refresh_marker(const fs::path& cache_dir, const std::optional<std::string>& model_commit,
                          const std::optional<std::string>& cache_signature) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  nlohmann::ordered_json j;
  j["revision"] = kSpeechPackRevision;
  if (model_commit) j["modelCommit"] = *model_commit;
  if (cache_signature) j["cacheSignature"] = *cache_signature;
  auto written = core::write_file_atomically(cache_dir / kRefreshMarkerName, j.dump(), 0644);
  if (!written) {
    logger()->error("ParakeetOfflineBridge: failed to write model refresh marker: {}",
                    written.error().message);
  }
}

std::vector<std::string> asr_required_cache_paths(ParakeetModelVersion version) {
  auto& pack = SpeechPack::instance();
  std::set<std::string> paths;
  for (auto& f : pack.required_model_files(version)) paths.insert(f);
  paths.insert(pack.vocabulary_file(version));
  if (version == ParakeetModelVersion::ultra) {
    paths.insert(".speechpack-revision");
  } else {
    paths.insert("config.json");
    if (version == ParakeetModelVersion::tdtV3) paths.insert("parakeet_v3_vocab.json");
  }
  return {paths.begin(), paths.end()};
}

CacheFingerprintEntry cache_entry_fingerprint(const fs::path& root, const std::string& relative) {
  CacheFingerprintEntry e;
  e.path = relative;
  const fs::path full = root / relative;
  std::error_code ec;
  auto status = fs::status(full, ec);
  if (ec || !fs::exists(status)) {
    e.kind = "missing";
    return e;
  }
  e.exists = true;
  if (fs::is_directory(status)) {
    e.kind = "directory";
    std::vector<std::string> lines;
    std::uint64_t total = 0;
    std::optional<std::int64_t> latest;
    for (auto it = fs::recursive_directory_iterator(full, ec); !ec && it != fs::end(it); it.increment(ec)) {
      std::error_code fe;
      if (!it->is_regular_file(fe)) continue;
      auto size = it->file_size(fe);
      if (fe) size = 0;
      auto secs = unix_seconds(it->path()).value_or(0);
      auto name = it->path().lexically_relative(full).generic_string();
      lines.push_back(fmt::format("{}|{}|{}", name, size, secs));
      total += size;
      latest = std::max(latest.value_or(secs), secs);
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
    e.bytes = total;
    e.file_count = static_cast<std::int64_t>(lines.size());
    e.modified_unix_seconds = latest;
    e.metadata_signature = core::sha256_hex(joined);
    return e;
  }
  e.kind = "file";
  auto size = fs::file_size(full, ec);
  if (!ec) e.bytes = size;
  e.modified_unix_seconds = unix_seconds(full);
  if (e.bytes && *e.bytes <= kContentDigestLimit) {
    if (auto content = core::read_file(full)) e.content_sha256 = core::sha256_hex(*content);
  }
  return e;
}

nlohmann::ordered_json to_json(const CacheFingerprintEntry& e) {
  // Keys in ascending order, absent members left out.
  nlohmann::ordered_json j;
  if (e.bytes) j["bytes"] = *e.bytes;
  if (e.content_sha256) j["contentSha256"] = *e.content_sha256;
  j["exists"] = e.exists;
  if (e.file_count) j["fileCount"] = *e.file_count;
  j["kind"] = e.kind;
  if (e.metadata_signature) j["metadataSignature"] = *e.metadata_signature;
  if (e.modified_unix_seconds) j["modifiedUnixSeconds"] = *e.modified_unix_seconds;
  j["path"] = e.path;
  return j;
}

CacheSignatureResult asr_cache_signature_result(const fs::path& cache_dir, ParakeetModelVersion version) {
  CacheSignatureResult r;
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& rel : asr_required_cache_paths(version)) {
    r.entries.push_back(cache_entry_fingerprint(cache_dir, rel));
    array.push_back(to_json(r.entries.back()));
  }
  try {
    auto bytes = escape_slashes(array.dump());
    if (!bytes.empty()) r.signature = core::sha256_hex(bytes);
  } catch (const nlohmann::json::exception&) {
  }
  return r;
}

void log_asr_cache_fingerprint(std::string_view stage, ParakeetModelVersion version,
                               const fs::path& cache_dir, const std::optional<std::string>& expected_commit,
                               std::optional<CacheSignatureResult> result) {
  if (!result) result = asr_cache_signature_result(cache_dir, version);
  auto marker = read_refresh_marker(cache_dir);
  nlohmann::json j;  // std::map keys: sorted
  j["stage"] = stage;
  j["version"] = version_name(version);
  j["cacheDir"] = cache_dir.string();
  j["speechPackRevision"] = kSpeechPackRevision;
  if (expected_commit) j["expectedModelCommit"] = *expected_commit;
  if (marker) {
    j["markerRevision"] = marker->revision;
    if (marker->model_commit) j["markerModelCommit"] = *marker->model_commit;
    if (marker->cache_signature) j["markerCacheSignature"] = *marker->cache_signature;
  }
  if (result->signature) j["computedCacheSignature"] = *result->signature;
  j["modelsExist"] = SpeechPack::instance().models_exist(cache_dir, version);
  j["requiredFiles"] = nlohmann::json::array();
  for (const auto& e : result->entries) j["requiredFiles"].push_back(nlohmann::json(to_json(e)));
  try {
    logger()->info("ParakeetOfflineBridge: ASR cache fingerprint {}", j.dump());
  } catch (const nlohmann::json::exception&) {
    logger()->error("ParakeetOfflineBridge: failed to encode ASR cache fingerprint");
  }
}

RefreshDecision decide_refresh(ParakeetModelVersion version, const std::optional<RefreshMarker>& marker,
                               const std::optional<std::string>& expected_commit,
                               const std::optional<std::string>& computed_signature) {
  if (!marker) return RefreshDecision::refresh;
  if (version == ParakeetModelVersion::ultra && marker->revision != kSpeechPackRevision)
    return RefreshDecision::refresh;
  if (expected_commit && marker->model_commit != expected_commit) return RefreshDecision::refresh;
  if (!computed_signature) return RefreshDecision::keep;
  if (!marker->cache_signature) return RefreshDecision::refresh;
  if (marker->cache_signature != computed_signature) return RefreshDecision::refresh;
  return RefreshDecision::keep;
}

BridgeResult<void> replace_repo_directory(const fs::path& staging, const fs::path& destination) {
  std::error_code ec;
  const auto backup_root = destination.parent_path() / "TivroBackup";
  fs::create_directories(backup_root, ec);
  if (ec) return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto backup = backup_root / fmt::format("{}-bak-{}", destination.filename().string(), now);
  bool backed_up = false;
  if (fs::exists(destination, ec)) {
    std::error_code ignored;
    fs::remove_all(backup, ignored);
    fs::rename(destination, backup, ec);
    if (ec) return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
    backed_up = true;
  }
  fs::rename(staging, destination, ec);
  if (ec) {
    std::error_code ignored;
    if (backed_up) fs::rename(backup, destination, ignored);
    return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
  }
  if (backed_up) {
    std::error_code ignored;
    fs::remove_all(backup, ignored);
  }
  return {};
}

void refresh_asr_models_if_needed(ParakeetModelVersion version,
                                  const std::optional<std::string>& expected_commit) {
  auto& pack = SpeechPack::instance();
  const auto cache_dir = pack.default_cache_folder(version);
  std::error_code ec;
  if (!fs::exists(cache_dir, ec)) return;
  auto marker = read_refresh_marker(cache_dir);
  auto before = asr_cache_signature_result(cache_dir, version);
  log_asr_cache_fingerprint("before-refresh-check", version, cache_dir, expected_commit, before);
  if (decide_refresh(version, marker, expected_commit, before.signature) == RefreshDecision::keep) return;

  const auto staging_root = cache_dir.parent_path() / "TivroStaging";
  const auto staging = staging_root / cache_dir.filename();
  logger()->info(
      "ParakeetOfflineBridge: refreshing ASR model cache (version: {}, prevRevision: {}, "
      "prevModelCommit: {}, expectedModelCommit: {})",
      version_name(version), marker ? marker->revision : "none",
      opt_or_none(marker ? marker->model_commit : std::nullopt), opt_or_none(expected_commit));
  auto attempt = [&]() -> BridgeResult<void> {
    std::error_code e;
    fs::remove_all(staging, e);
    if (e) return std::unexpected(BridgeError{"NSCocoaErrorDomain", e.value(), e.message()});
    if (auto fetched = pack.download(staging, true, version); !fetched) {
      return std::unexpected(fetched.error());
    }
    if (!pack.models_exist(staging, version)) {
      return std::unexpected(
          family_error("ParakeetOfflineBridge", -10, "Refreshed ASR models missing required files"));
    }
    return replace_repo_directory(staging, cache_dir);
  };
  if (auto done = attempt(); !done) {
    logger()->error("ParakeetOfflineBridge: ASR model cache refresh failed: {}", done.error().description);
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (fs::is_empty(staging_root, ignored)) fs::remove(staging_root, ignored);
    return;
  }
  auto after = asr_cache_signature_result(cache_dir, version);
  write_refresh_marker(cache_dir, expected_commit, after.signature);
  log_asr_cache_fingerprint("after-refresh", version, cache_dir, expected_commit, after);
  std::error_code ignored;
  if (fs::is_empty(staging_root, ignored)) fs::remove(staging_root, ignored);
  logger()->info("ParakeetOfflineBridge: ASR model cache refresh completed");
}

}  // namespace tivro::speech_bridge
