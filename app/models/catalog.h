#pragma once
// The model catalog as far as engine initialisation reads it: speech model entries with their id,
// engine name, format, files and compute requirements. Loading the catalog embedded in the program,
// and its verification, belong to the catalog's owner; this reader takes a catalog's JSON text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tivro::models {

struct ModelFile {
  std::string name;
  bool operator==(const ModelFile&) const = default;
};

struct ModelRequirements {
  std::vector<std::string> compute_type;
};

struct ModelEntry {
  std::string id;
  std::string engine;
  std::string format;
  std::string url;
  std::optional<std::vector<ModelFile>> files;
  ModelRequirements requirements;

  // The first listed file, else the file named by the download address.
  ModelFile get_main_file() const;
  std::vector<ModelFile> get_all_files() const;
};

struct Catalog {
  std::string version;
  std::optional<std::vector<ModelEntry>> asr_models;  // none: empty or corrupted
  std::size_t llm_model_count = 0;
};

class CatalogLoader {
 public:
  CatalogLoader() = default;
  explicit CatalogLoader(std::optional<Catalog> catalog) : catalog_(std::move(catalog)) {}
  // {"version": "...", "asr_models": [{"id", "engine", "format", "url", "files": [{"name"}],
  //  "requirements": {"compute_type": [...]}}], "llm_models": [...]}
  // Errors: the JSON parser's (Syntax, DuplicateKey), else Invalid with "catalog: " and the reason.
  [[nodiscard]] static std::expected<CatalogLoader, core::JsonError> from_json_text(std::string_view text);

  const std::optional<Catalog>& catalog() const { return catalog_; }
  std::optional<ModelEntry> get_model_by_id(std::string_view id) const;

 private:
  std::optional<Catalog> catalog_;
};

}  // namespace tivro::models
