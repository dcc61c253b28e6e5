#pragma once
// Model hub access for the library's own model bundles: the tree listing of a repository folder and
// single file downloads, over libcurl with finite time limits.
//
// Configuration (environment): TIVRO_SPEECH_HUB_URL (default https://huggingface.co; https, or http
// to a loopback address only), TIVRO_SPEECH_HUB_OWNER (repository owner), TIVRO_SPEECH_HUB_CA_BUNDLE
// (extra trusted certificates; verification always stays on).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech-bridge/frame.h"

namespace tivro::speech_bridge {

struct HuggingFaceTreeEntry {
  std::string type;
  std::string path;
  std::optional<std::int64_t> size;
  std::optional<std::string> sha256;  // the listing's content digest, when it gives one
};

struct HubSettings {
  std::string base_url;
  std::string owner;
  std::optional<std::string> ca_bundle;
};

// One file of a staged download.
struct DownloadFileSpec {
  std::string remote_path;
  std::string relative_path;
  std::int64_t size = 0;
  std::optional<std::string> sha256;
};

// The configured hub; fails when the base URL is neither https nor http to a loopback address.
BridgeResult<HubSettings> hub_settings();

struct HttpOutcome {
  long status = 0;
  std::string body;
};
// GET into memory; transport failures are errors, any HTTP status is an outcome.
BridgeResult<HttpOutcome> http_get(const HubSettings& hub, const std::string& url);
// GET into a file; transport failures are errors.
BridgeResult<long> http_get_to_file(const HubSettings& hub, const std::string& url,
                                    const std::filesystem::path& file);

BridgeResult<std::vector<HuggingFaceTreeEntry>> parse_tree_listing(std::string_view body);

// The sizes a download recorded beside a bundle (".tivro_bundle.json"), and whether the files still
// have them: a truncated or damaged file then makes the bundle incomplete instead of "complete but
// failing to load".
inline constexpr std::string_view kBundleRecordName = ".tivro_bundle.json";
BridgeResult<void> write_bundle_record(const std::filesystem::path& folder,
                                       const std::vector<std::pair<std::string, std::int64_t>>& sizes);
bool bundle_record_intact(const std::filesystem::path& folder);

// `relative` is a plain relative path: no empty, "." or ".." component, no backslash, not absolute.
bool safe_relative_path(std::string_view relative);

}  // namespace tivro::speech_bridge
