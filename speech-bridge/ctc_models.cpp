#include "speech-bridge/ctc_models.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/sha256.h"
#include "speech-bridge/speech_pack.h"

namespace tivro::speech_bridge {

namespace fs = std::filesystem;

namespace {

TIVRO_DEFINE_LOGGER("tivro::speech_bridge::parakeet_ctc");

BridgeError models_error(int code, std::string text) {
  return family_error(kCtcModelsDomain, code, std::move(text));
}
BridgeError fs_error(const std::error_code& ec) {
  return {"NSCocoaErrorDomain", ec.value(), ec.message()};
}

constexpr std::string_view kModelFolders[] = {"Preprocessor.mlmodelc", "Encoder-v2-int8.mlmodelc",
                                              "Decoder.mlmodelc"};
constexpr std::string_view kVocabularyFile = "vocab.json";

BridgeResult<void> fetch_into(const fs::path& staging) {
  auto hub = hub_settings();
  if (!hub) return std::unexpected(hub.error());
  auto listing = http_get(*hub, fmt::format("{}/api/models/{}/{}/tree/main?recursive=true", hub->base_url,
                                            hub->owner, kCtcRepository));
  if (!listing) return std::unexpected(listing.error());
  if (listing->status < 200 || listing->status > 299) {
    return std::unexpected(models_error(-6, "Mandarin CTC model tree fetch failed"));
  }
  auto entries = parse_tree_listing(listing->body);
  if (!entries) return std::unexpected(entries.error());
  auto files = select_ctc_download_files(*entries);
  if (!files) return std::unexpected(files.error());
  std::int64_t total = 0, completed = 0;
  for (const auto& f : *files) total += f.size;
  std::vector<std::pair<std::string, std::int64_t>> recorded;
  int index = 0;
  for (const auto& f : *files) {
    const fs::path destination = staging / f.relative_path;
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(fs_error(ec));
    const fs::path temporary = staging / (".download-" + std::to_string(index++) + ".part");
    auto status = http_get_to_file(
        *hub,
        fmt::format("{}/{}/{}/resolve/main/{}", hub->base_url, hub->owner, kCtcRepository, f.remote_path),
        temporary);
    if (!status) return std::unexpected(status.error());
    const auto size = static_cast<std::int64_t>(fs::file_size(temporary, ec));
    bool intact = *status >= 200 && *status <= 299 && (f.size == 0 || size == f.size);
    if (intact && f.sha256) {
      auto content = core::read_file(temporary);
      intact = content && core::sha256_hex(*content) == *f.sha256;
    }
    if (!intact) return std::unexpected(models_error(-2, "Mandarin CTC model download failed"));
    fs::remove(destination, ec);
    fs::rename(temporary, destination, ec);
    if (ec) return std::unexpected(fs_error(ec));
    recorded.emplace_back(f.relative_path, size);
    completed += f.size;
    if (total > 0) {
      logger()->info("ParakeetCTCBridge: download progress {}%",
                     std::llround(static_cast<double>(completed) / static_cast<double>(total) * 100.0));
    }
  }
  return write_bundle_record(staging, recorded);
}

}  // namespace

fs::path ctc_default_cache_directory() {
  return SpeechPack::instance().cache_root() / "Models" / std::string(kCtcRepository);
}

bool ctc_models_exist(const fs::path& folder) {
  std::error_code ec;
  for (auto f : kModelFolders) {
    if (!fs::exists(folder / f, ec)) return false;
  }
  return fs::exists(folder / kVocabularyFile, ec) && bundle_record_intact(folder);
}

BridgeResult<std::vector<DownloadFileSpec>> select_ctc_download_files(
    const std::vector<HuggingFaceTreeEntry>& entries) {
  std::vector<DownloadFileSpec> files;
  for (const auto& e : entries) {
    if (e.type != "file") continue;
    const auto first = e.path.substr(0, e.path.find('/'));
    const auto last = e.path.substr(e.path.rfind('/') + 1);
    const bool model_file =
        std::find(std::begin(kModelFolders), std::end(kModelFolders), first) != std::end(kModelFolders);
    if (!model_file && last != kVocabularyFile) continue;
    // The path becomes a local path: it must stay inside the staging folder.
    if (!safe_relative_path(e.path))
      return std::unexpected(models_error(-1, "Invalid Mandarin CTC download URL"));
    files.push_back({e.path, e.path, e.size && *e.size > 0 ? *e.size : 0, e.sha256});
  }
  if (files.empty()) return std::unexpected(models_error(-7, "Mandarin CTC model tree has no files"));
  return files;
}

BridgeResult<void> download_ctc_models(const fs::path& target) {
  if (ctc_models_exist(target)) return {};
  const fs::path staging = target.parent_path() / "TivroStaging" / target.filename();
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(fs_error(ec));
  auto fail = [&](BridgeError e) -> BridgeResult<void> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(e));
  };
  if (auto fetched = fetch_into(staging); !fetched) return fail(fetched.error());
  if (!ctc_models_exist(staging))
    return fail(models_error(-3, "Downloaded Mandarin CTC model is incomplete"));
  fs::remove_all(target, ec);
  fs::create_directories(target.parent_path(), ec);
  ec.clear();
  fs::rename(staging, target, ec);
  if (ec) return fail(fs_error(ec));
  return {};
}

BridgeResult<std::map<std::int64_t, std::string>> load_ctc_vocabulary(const fs::path& folder) {
  auto text = core::read_file(folder / kVocabularyFile);
  if (!text)
    return std::unexpected(BridgeError{"NSCocoaErrorDomain", text.error().code, text.error().message});
  const auto invalid = [] {
    return std::unexpected(models_error(-8, "Failed to parse Mandarin CTC vocabulary"));
  };
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) return invalid();
  std::map<std::int64_t, std::string> vocabulary;
  if (json.is_array()) {
    for (std::size_t i = 0; i < json.size(); ++i) {
      if (!json[i].is_string()) return invalid();
      vocabulary[static_cast<std::int64_t>(i)] = json[i].get<std::string>();
    }
    return vocabulary;
  }
  if (!json.is_object()) return invalid();
  const bool integer_values =
      std::all_of(json.begin(), json.end(), [](const auto& v) { return v.is_number_integer(); });
  if (integer_values) {
    for (const auto& [token, id] : json.items()) {
      // Two tokens claiming one id make the file ambiguous: refuse it rather than pick one.
      if (!vocabulary.emplace(id.template get<std::int64_t>(), token).second) return invalid();
    }
    return vocabulary;
  }
  const bool string_values =
      std::all_of(json.begin(), json.end(), [](const auto& v) { return v.is_string(); });
  if (!string_values) return invalid();
  for (const auto& [key, token] : json.items()) {
    std::string_view digits = key;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) continue;
    vocabulary[id] = token.template get<std::string>();
  }
  if (vocabulary.empty()) return invalid();
  return vocabulary;
}

BridgeResult<TivroCtcZhCnModels> load_ctc_models(const fs::path& folder, ComputeUnits units) {
  if (!ctc_models_exist(folder))
    return std::unexpected(models_error(-4, "Mandarin CTC model cache is incomplete"));
  auto pre = CtcStage::load(folder / "Preprocessor.mlmodelc", CtcStage::Kind::Preprocessor, units);
  if (!pre) return std::unexpected(pre.error());
  auto enc = CtcStage::load(folder / "Encoder-v2-int8.mlmodelc", CtcStage::Kind::Encoder, units);
  if (!enc) return std::unexpected(enc.error());
  auto dec = CtcStage::load(folder / "Decoder.mlmodelc", CtcStage::Kind::Decoder, units);
  if (!dec) return std::unexpected(dec.error());
  auto vocabulary = load_ctc_vocabulary(folder);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  return TivroCtcZhCnModels{*pre, *enc, *dec, std::move(*vocabulary), kCtcBlankId};
}

}  // namespace tivro::speech_bridge
