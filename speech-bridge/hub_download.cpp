#include "speech-bridge/hub_download.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/http_client.h"

namespace tivro::speech_bridge {

namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* raw = std::getenv(name);
  return raw != nullptr && *raw != '\0' ? std::string(raw) : std::move(fallback);
}

bool loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (url.starts_with(prefix)) {
      const auto rest = url.substr(prefix.size());
      if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
  }
  return false;
}

BridgeError transport(std::string message) {
  return {"NSURLErrorDomain", -1, std::move(message)};
}

// Hub transfers follow redirects (files are served from elsewhere), stay on https unless the hub itself
// is a loopback test server, and end when stalled instead of holding the blocked caller forever. No
// overall time limit: a model file may take long to arrive.
core::HttpClient hub_client(const HubSettings& hub) {
  core::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.ca_bundle = hub.ca_bundle;
  options.max_redirects = 10;
  options.allow_plain_http = loopback_http(hub.base_url);
  options.stall_limit = std::chrono::seconds(60);
  return core::HttpClient(options);
}

core::HttpRequest hub_get(const std::string& url) {
  core::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = std::chrono::milliseconds(0);
  return request;
}

}  // namespace

BridgeResult<HubSettings> hub_settings() {
  HubSettings hub{env_or("TIVRO_SPEECH_HUB_URL", "https://huggingface.co"),
                  env_or("TIVRO_SPEECH_HUB_OWNER", "tivro"), std::nullopt};
  while (!hub.base_url.empty() && hub.base_url.back() == '/') hub.base_url.pop_back();
  if (!hub.base_url.starts_with("https://") && !loopback_http(hub.base_url)) {
    return std::unexpected(make_error(SpeechBridgeError::invalidModelDirectory));
  }
  if (const char* ca = std::getenv("TIVRO_SPEECH_HUB_CA_BUNDLE"); ca != nullptr && *ca != '\0')
    hub.ca_bundle = ca;
  return hub;
}

BridgeResult<HttpOutcome> http_get(const HubSettings& hub, const std::string& url) {
  auto response = hub_client(hub).send(hub_get(url));
  if (!response) return std::unexpected(transport(response.error().reason));
  if (response->body_error) return std::unexpected(transport(response->body_error->reason));
  return HttpOutcome{response->status, std::move(response->body)};
}

BridgeResult<long> http_get_to_file(const HubSettings& hub, const std::string& url,
                                    const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return std::unexpected(transport("cannot create " + file.string()));
  auto request = hub_get(url);
  request.body_sink = [out](std::string_view piece) {
    return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
  };
  auto response = hub_client(hub).send(request);
  const bool closed = std::fclose(out) == 0;
  if (!response) return std::unexpected(transport(response.error().reason));
  if (response->body_error) return std::unexpected(transport(response->body_error->reason));
  if (!closed) return std::unexpected(transport("cannot write " + file.string()));
  return long{response->status};
}

BridgeResult<std::vector<HuggingFaceTreeEntry>> parse_tree_listing(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  auto fail = [](std::string why) {
    return std::unexpected(BridgeError{"NSCocoaErrorDomain", 4864, std::move(why)});
  };
  if (json.is_discarded() || !json.is_array())
    return fail("The data couldn't be read because it isn't in the correct format.");
  std::vector<HuggingFaceTreeEntry> entries;
  for (const auto& item : json) {
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string() || !item.contains("path") ||
        !item["path"].is_string()) {
      return fail("The data couldn't be read because it is missing.");
    }
    HuggingFaceTreeEntry e{item["type"].get<std::string>(), item["path"].get<std::string>(), std::nullopt,
                           std::nullopt};
    if (item.contains("size") && !item["size"].is_null()) {
      if (!item["size"].is_number_integer())
        return fail("The data couldn't be read because it isn't in the correct format.");
      e.size = item["size"].get<std::int64_t>();
    }
    if (item.contains("lfs") && item["lfs"].is_object() && item["lfs"].contains("oid") &&
        item["lfs"]["oid"].is_string()) {
      auto oid = item["lfs"]["oid"].get<std::string>();
      if (oid.size() == 64) e.sha256 = oid;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

BridgeResult<void> write_bundle_record(const std::filesystem::path& folder,
                                       const std::vector<std::pair<std::string, std::int64_t>>& sizes) {
  nlohmann::json record = nlohmann::json::object();
  for (const auto& [relative, size] : sizes) record[relative] = size;
  auto written = core::write_file_atomically(folder / kBundleRecordName, record.dump(), 0644);
  if (!written)
    return std::unexpected(BridgeError{"NSCocoaErrorDomain", written.error().code, written.error().message});
  return {};
}

bool bundle_record_intact(const std::filesystem::path& folder) {
  auto text = core::read_file(folder / kBundleRecordName);
  if (!text) return true;  // a bundle from before records were kept
  auto record = nlohmann::json::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return false;
  std::error_code ec;
  for (const auto& [relative, size] : record.items()) {
    if (!size.is_number_integer() || !safe_relative_path(relative)) return false;
    const auto actual = std::filesystem::file_size(folder / relative, ec);
    if (ec || static_cast<std::int64_t>(actual) != size.get<std::int64_t>()) return false;
  }
  return true;
}

bool safe_relative_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const auto part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace tivro::speech_bridge
