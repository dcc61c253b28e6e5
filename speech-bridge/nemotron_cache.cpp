#include "speech-bridge/nemotron_cache.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/sha256.h"
#include "speech-bridge/speech_pack.h"

namespace tivro::speech_bridge {

namespace fs = std::filesystem;

namespace {

TIVRO_DEFINE_LOGGER("tivro::speech_bridge::nemotron");

BridgeError nemotron_error(int code, std::string text) {
  return family_error(kNemotronDomain, code, std::move(text));
}

constexpr std::string_view kRequiredFolders[] = {"preprocessor.mlmodelc", "encoder.mlmodelc",
                                                 "decoder.mlmodelc", "joint.mlmodelc"};
constexpr std::string_view kRequiredFiles[] = {"metadata.json", "tokenizer.json"};

BridgeResult<void> download_pinned_bundle(const fs::path& staging) {
  auto hub = hub_settings();
  if (!hub) return std::unexpected(hub.error());
  const std::string listing_url =
      fmt::format("{}/api/models/{}/{}/tree/{}/{}?recursive=true", hub->base_url, hub->owner,
                  kNemotronRepository, kNemotronRevision, kNemotronSubfolder);
  auto listing = http_get(*hub, listing_url);
  if (!listing) return std::unexpected(listing.error());
  if (listing->status < 200 || listing->status > 299) {
    return std::unexpected(nemotron_error(-34, "NemoTron model tree fetch failed"));
  }
  auto entries = parse_tree_listing(listing->body);
  if (!entries) return std::unexpected(entries.error());
  auto files = plan_bundle_download(*entries, kNemotronSubfolder);
  if (!files) return std::unexpected(files.error());

  std::int64_t total = 0, completed = 0;
  for (const auto& f : *files) total += f.size;
  std::vector<std::pair<std::string, std::int64_t>> recorded;
  for (const auto& f : *files) {
    const std::string url = fmt::format("{}/{}/{}/resolve/{}/{}", hub->base_url, hub->owner,
                                        kNemotronRepository, kNemotronRevision, f.remote_path);
    const fs::path destination = staging / f.relative_path;
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
    const fs::path temporary = staging / (".download-" + std::to_string(completed) + ".part");
    auto status = http_get_to_file(*hub, url, temporary);
    if (!status) return std::unexpected(status.error());
    if (*status < 200 || *status > 299)
      return std::unexpected(nemotron_error(-33, "NemoTron model download failed"));
    // A truncated or damaged file must not become part of a "complete" cache.
    const auto size = static_cast<std::int64_t>(fs::file_size(temporary, ec));
    if (f.size > 0 && size != f.size)
      return std::unexpected(nemotron_error(-33, "NemoTron model download failed"));
    if (f.sha256) {
      auto content = core::read_file(temporary);
      if (!content || core::sha256_hex(*content) != *f.sha256) {
        return std::unexpected(nemotron_error(-33, "NemoTron model download failed"));
      }
    }
    fs::remove(destination, ec);
    fs::rename(temporary, destination, ec);
    if (ec) return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
    recorded.emplace_back(f.relative_path, size);
    completed += f.size;
    if (total > 0) {
      logger()->info("NemoTronBridge: download progress {}%",
                     std::llround(static_cast<double>(completed) / static_cast<double>(total) * 100.0));
    }
  }
  return write_bundle_record(staging, recorded);
}

}  // namespace

fs::path nemotron_cache_directory() {
  return SpeechPack::instance().cache_root() / "Models" / std::string(kNemotronCacheName);
}

bool nemotron_models_exist(const fs::path& folder) {
  std::error_code ec;
  for (auto f : kRequiredFolders) {
    if (!fs::is_directory(folder / f, ec)) return false;
  }
  for (auto f : kRequiredFiles) {
    if (!fs::exists(folder / f, ec) || fs::is_directory(folder / f, ec)) return false;
  }
  return bundle_record_intact(folder);
}

BridgeResult<std::vector<DownloadFile>> plan_bundle_download(const std::vector<HuggingFaceTreeEntry>& entries,
                                                             std::string_view subfolder) {
  const std::string prefix = std::string(subfolder) + "/";
  std::vector<DownloadFile> files;
  for (const auto& e : entries) {
    if (e.type != "file") continue;
    if (!e.path.starts_with(prefix))
      return std::unexpected(nemotron_error(-31, "Unexpected NemoTron tree path"));
    std::string relative = e.path.substr(prefix.size());
    // The listing comes from the network: a path must stay inside the staging folder.
    if (!safe_relative_path(relative))
      return std::unexpected(nemotron_error(-31, "Unexpected NemoTron tree path"));
    files.push_back({e.path, std::move(relative), e.size && *e.size > 0 ? *e.size : 0, e.sha256});
  }
  if (files.empty()) return std::unexpected(nemotron_error(-32, "NemoTron tree has no files"));
  return files;
}

BridgeResult<fs::path> ensure_nemotron_model_cache() {
  const fs::path cache = nemotron_cache_directory();
  if (nemotron_models_exist(cache)) {
    logger()->info("NemoTronBridge: using cached 2240ms models at {}", cache.string());
    return cache;
  }
  const fs::path staging = cache.parent_path() / "TivroStaging" / cache.filename();
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  if (auto done = download_pinned_bundle(staging); !done) {
    cleanup();
    return std::unexpected(done.error());
  }
  if (!nemotron_models_exist(staging)) {
    cleanup();
    return std::unexpected(nemotron_error(-30, "Downloaded NemoTron model is incomplete"));
  }
  fs::remove_all(cache, ec);
  fs::create_directories(cache.parent_path(), ec);
  ec.clear();
  fs::rename(staging, cache, ec);
  if (ec) {
    cleanup();
    return std::unexpected(BridgeError{"NSCocoaErrorDomain", ec.value(), ec.message()});
  }
  return cache;
}

void discard_nemotron_model_cache() {
  std::error_code ignored;
  fs::remove_all(nemotron_cache_directory(), ignored);
}

}  // namespace tivro::speech_bridge
