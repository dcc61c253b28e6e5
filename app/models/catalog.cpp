#include "app/models/catalog.h"

#include "core/json.h"

namespace tivro::models {

ModelFile ModelEntry::get_main_file() const {
  if (files && !files->empty()) return files->front();
  std::string name = url.substr(url.rfind('/') + 1);
  return ModelFile{name.substr(0, name.find('?'))};
}

std::vector<ModelFile> ModelEntry::get_all_files() const {
  if (files && !files->empty()) return *files;
  return {get_main_file()};
}

std::expected<CatalogLoader, core::JsonError> CatalogLoader::from_json_text(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& j = *parsed;
  if (!j.is_object()) return core::fail(core::JsonErrorKind::Invalid, "catalog: expected a JSON object");
  try {
    Catalog catalog;
    catalog.version = j.value("version", std::string());
    if (j.contains("asr_models") && j["asr_models"].is_array()) {
      std::vector<ModelEntry> entries;
      for (const auto& m : j["asr_models"]) {
        ModelEntry e;
        e.id = m.at("id").get<std::string>();
        e.engine = m.value("engine", std::string());
        e.format = m.value("format", std::string());
        e.url = m.value("url", std::string());
        if (m.contains("files") && m["files"].is_array()) {
          std::vector<ModelFile> files;
          for (const auto& f : m["files"]) files.push_back({f.at("name").get<std::string>()});
          e.files = std::move(files);
        }
        if (m.contains("requirements")) {
          e.requirements.compute_type = m["requirements"].value("compute_type", std::vector<std::string>{});
        }
        entries.push_back(std::move(e));
      }
      catalog.asr_models = std::move(entries);
    }
    if (j.contains("llm_models") && j["llm_models"].is_array())
      catalog.llm_model_count = j["llm_models"].size();
    return CatalogLoader(std::move(catalog));
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::JsonErrorKind::Invalid, std::string("catalog: ") + e.what());
  }
}

std::optional<ModelEntry> CatalogLoader::get_model_by_id(std::string_view id) const {
  if (!catalog_ || !catalog_->asr_models) return std::nullopt;
  for (const auto& m : *catalog_->asr_models) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

}  // namespace tivro::models
