#pragma once
// Writes a model file for the stand-in speech runtime (see app/whisper/native_stand_in.cpp).

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tivro::testing {

inline std::filesystem::path write_whisper_model(const std::filesystem::path& path,
                                                 nlohmann::json script = nlohmann::json::object()) {
  script["whisper_stand_in"] = 1;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << script.dump();
  return path;
}

}  // namespace tivro::testing
