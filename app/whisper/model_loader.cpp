#include "app/whisper/model_loader.h"

#include <fmt/format.h>

#include <algorithm>

namespace tivro::whisper {

namespace {

ModelInfo turbo(std::string_view hub_base, std::string id, std::string name, std::uint64_t size,
                std::string_view file, std::string quant, std::string description) {
  return ModelInfo{std::move(id),
                   std::move(name),
                   size,
                   ModelFormat::GGUF,
                   {"en", "multilingual"},
                   fmt::format("{}/whisper.cpp/resolve/main/{}", hub_base, file),
                   "",
                   std::move(quant),
                   std::move(description)};
}

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return fi == f.end();
}

}  // namespace

ModelInfo ModelInfo::turbo_q5(std::string_view hub_base) {
  return turbo(hub_base, "whisper-large-v3-turbo-q5", "Whisper Large v3 Turbo Q5", 547,
               "ggml-large-v3-turbo-q5_0.bin", "Q5_0", "Default local speech model");
}

ModelInfo ModelInfo::turbo_q8(std::string_view hub_base) {
  return turbo(hub_base, "whisper-large-v3-turbo-q8", "Whisper Large v3 Turbo Q8", 1600,
               "ggml-large-v3-turbo-q8_0.bin", "Q8_0", "Recommended for most local dictation use cases");
}

nlohmann::ordered_json to_json(const ModelInfo& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["name"] = m.name;
  j["size_mb"] = m.size_mb;
  j["format"] = m.format == ModelFormat::GGUF ? "GGUF" : "GGML";
  j["language"] = m.language;
  j["url"] = m.url;
  j["checksum"] = m.checksum;
  j["quantization"] = m.quantization;
  j["description"] = m.description;
  return j;
}

ModelLoader::ModelLoader(std::filesystem::path dir)
    : models_dir_(std::move(dir)), models_{ModelInfo::turbo_q5(), ModelInfo::turbo_q8()} {}

std::expected<ModelLoader, std::error_code> ModelLoader::create(const std::filesystem::path& base) {
  auto dir = base / "models";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  return ModelLoader(std::move(dir));
}

std::vector<std::filesystem::path> ModelLoader::candidate_paths(std::string_view model_id) const {
  std::vector<std::filesystem::path> out;
  auto add = [&](std::filesystem::path p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  const std::string id(model_id);
  add(models_dir_ / id / (id + ".bin"));
  add(models_dir_ / id / (id + ".gguf"));
  add(models_dir_ / (id + ".bin"));
  add(models_dir_ / (id + ".gguf"));
  if (id == "whisper-base-q5_1") add(models_dir_ / "ggml-base-q5_1.bin");
  for (const auto& m : models_) {
    if (m.id != id) continue;
    std::string file = m.url.substr(m.url.rfind('/') + 1);
    file = file.substr(0, file.find('?'));
    // The file name comes from configuration: only a plain name may join the models folder.
    if (!file.empty() && file != "." && file != ".." && file.find('\\') == std::string::npos) {
      add(models_dir_ / id / file);
      add(models_dir_ / file);
    }
    break;
  }
  return out;
}

bool ModelLoader::usable(std::string_view model_id, const std::filesystem::path& path) const {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  constexpr std::string_view kQ5 = "whisper-large-v3-turbo-q5";
  const auto folder = models_dir_ / kQ5;
  if (model_id == kQ5 && is_inside(path, folder)) {
    static constexpr std::string_view kRequired[] = {
        "whisper-large-v3-turbo-q5.bin",
        "whisper-large-v3-turbo-q5-encoder.mlmodelc/analytics/coremldata.bin",
        "whisper-large-v3-turbo-q5-encoder.mlmodelc/coremldata.bin",
        "whisper-large-v3-turbo-q5-encoder.mlmodelc/metadata.json",
        "whisper-large-v3-turbo-q5-encoder.mlmodelc/model.mil",
        "whisper-large-v3-turbo-q5-encoder.mlmodelc/weights/weight.bin"};
    for (auto rel : kRequired) {
      if (!std::filesystem::is_regular_file(folder / rel, ec)) return false;
    }
  }
  return true;
}

std::filesystem::path ModelLoader::get_model_path(std::string_view model_id) const {
  for (const auto& p : candidate_paths(model_id)) {
    if (usable(model_id, p)) return p;
  }
  return models_dir_ / (std::string(model_id) + ".bin");
}

bool ModelLoader::is_model_downloaded(std::string_view model_id) const {
  for (const auto& p : candidate_paths(model_id)) {
    if (usable(model_id, p)) return true;
  }
  return false;
}

}  // namespace tivro::whisper
