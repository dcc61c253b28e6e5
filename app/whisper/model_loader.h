#pragma once
// The built-in whisper models and where their files lie under the models folder.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tivro::whisper {

enum class ModelFormat : std::uint8_t { GGUF = 0, GGML = 1 };

struct ModelInfo {
  std::string id;
  std::string name;
  std::uint64_t size_mb = 0;
  ModelFormat format = ModelFormat::GGUF;
  std::vector<std::string> language;
  std::string url;
  std::string checksum;
  std::string quantization;
  std::string description;

  // `hub_base` is the model hub's https address including the repository owner, e.g.
  // "https://hub.example/owner"; the file lies under "whisper.cpp/resolve/main/".
  static ModelInfo turbo_q5(std::string_view hub_base = kDefaultHubBase);
  static ModelInfo turbo_q8(std::string_view hub_base = kDefaultHubBase);
  static constexpr std::string_view kDefaultHubBase = "https://huggingface.co/ggerganov";
};

nlohmann::ordered_json to_json(const ModelInfo& info);

class ModelLoader {
 public:
  // Creates <base>/models with its parents; the file system's error is returned as is.
  [[nodiscard]] static std::expected<ModelLoader, std::error_code> create(const std::filesystem::path& base);

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::vector<ModelInfo>& models() const { return models_; }

  std::vector<std::filesystem::path> candidate_paths(std::string_view model_id) const;
  // The first usable candidate, else <models>/<id>.bin (which may not exist).
  std::filesystem::path get_model_path(std::string_view model_id) const;
  bool is_model_downloaded(std::string_view model_id) const;

 private:
  explicit ModelLoader(std::filesystem::path dir);
  bool usable(std::string_view model_id, const std::filesystem::path& path) const;

  std::filesystem::path models_dir_;
  std::vector<ModelInfo> models_;
};

}  // namespace tivro::whisper
