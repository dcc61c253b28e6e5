#pragma once
// Builds model repositories for the simulated speech package in a test's temporary folder.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "speech-bridge/frame.h"
#include "speech-bridge/speech_pack.h"
#include "tests/support/temp_dir.h"

namespace tivro::speech_bridge::testing {

inline void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A complete repository at <root>/<repo>/<revision>, recognising `text` for non-silent audio.
inline void make_repository(const std::filesystem::path& source_root, ParakeetModelVersion version,
                            const std::string& revision, nlohmann::json simulation = {}) {
  const auto dir = source_root / std::string(repository_name(version)) / revision;
  auto& pack = SpeechPack::instance();
  for (const auto& f : pack.required_model_files(version)) write(dir / f / "coremldata.bin", f + revision);
  write(dir / pack.vocabulary_file(version), "{\"0\":\"a\"}");
  write(dir / "config.json", "{}");
  if (!simulation.is_null()) write(dir / "simulation.json", simulation.dump());
}

inline void write_manifest(const std::filesystem::path& resources, ParakeetModelVersion version,
                           const std::string& commit) {
  write(resources / "models" / "coreml" / std::string(repository_name(version)) / "manifest.json",
        nlohmann::json{{"id", repository_name(version)}, {"source", {{"commit", commit}}}}.dump());
}

// Points the simulated package and the resource search at a test's folders.
struct BridgeEnvironment {
  tivro::testing::TempDir dir;
  std::filesystem::path cache = dir / "cache";
  std::filesystem::path source = dir / "source";
  std::filesystem::path resources = dir / "resources";
  tivro::testing::ScopedEnv cache_env{"TIVRO_SPEECH_PACK_CACHE_DIR", cache.c_str()};
  tivro::testing::ScopedEnv source_env{"TIVRO_SPEECH_PACK_SOURCE_DIR", source.c_str()};
  tivro::testing::ScopedEnv resources_env{"TIVRO_RESOURCES_DIR", resources.c_str()};
};

}  // namespace tivro::speech_bridge::testing

namespace tivro::speech_bridge::testing {
// The simulation script of a cache folder (empty when none).
inline std::string SpeechPackText(const std::filesystem::path& folder) {
  std::ifstream in(folder / "simulation.json");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}
}  // namespace tivro::speech_bridge::testing
