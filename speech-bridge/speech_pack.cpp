#include "speech-bridge/speech_pack.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tivro::speech_bridge {

namespace fs = std::filesystem;

namespace {

fs::path env_path(const char* name, const fs::path& fallback) {
  const char* raw = std::getenv(name);
  return raw != nullptr && *raw != '\0' ? fs::path(raw) : fallback;
}

BridgeError package_error(std::string description) {
  return {"SpeechPack", -1, std::move(description)};
}

}  // namespace

SpeechPack& SpeechPack::instance() {
  static SpeechPack pack;
  return pack;
}

fs::path SpeechPack::cache_root() const {
  const char* home = std::getenv("HOME");
  fs::path fallback = fs::path(home != nullptr ? home : "/tmp") / ".cache" / "tivro" / "speech-pack";
  return env_path("TIVRO_SPEECH_PACK_CACHE_DIR", fallback);
}

fs::path SpeechPack::default_cache_folder(ParakeetModelVersion version) const {
  return cache_root() / std::string(repository_name(version));
}

std::vector<std::string> SpeechPack::required_model_files(ParakeetModelVersion) const {
  return {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecision.mlmodelc", "Preprocessor.mlmodelc"};
}

std::string SpeechPack::vocabulary_file(ParakeetModelVersion) const {
  return "parakeet_vocab.json";
}

bool SpeechPack::models_exist(const fs::path& folder, ParakeetModelVersion version) const {
  std::error_code ec;
  for (const auto& f : required_model_files(version)) {
    if (!fs::exists(folder / f / "coremldata.bin", ec)) return false;
  }
  return fs::is_regular_file(folder / vocabulary_file(version), ec);
}

void SpeechPack::set_revision_override(std::string repository, std::string revision) {
  std::lock_guard lock(mutex_);
  overrides_[std::move(repository)] = std::move(revision);
}

std::optional<std::string> SpeechPack::revision_override(const std::string& repository) const {
  std::lock_guard lock(mutex_);
  auto it = overrides_.find(repository);
  if (it == overrides_.end()) return std::nullopt;
  return it->second;
}

BridgeResult<fs::path> SpeechPack::download(std::optional<fs::path> folder, bool force,
                                            ParakeetModelVersion version) {
  const fs::path target = folder.value_or(default_cache_folder(version));
  if (!force && models_exist(target, version)) return target;
  const std::string repo(repository_name(version));
  const std::string revision = revision_override(repo).value_or("main");
  const char* source_root = std::getenv("TIVRO_SPEECH_PACK_SOURCE_DIR");
  if (source_root == nullptr) return std::unexpected(package_error("Model download is unavailable"));
  const fs::path source = fs::path(source_root) / repo / revision;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    return std::unexpected(package_error("Model repository " + repo + " not found at revision " + revision));
  }
  if (force) fs::remove_all(target, ec);
  fs::create_directories(target, ec);
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(package_error("Model download failed: " + ec.message()));
  return target;
}

BridgeResult<LoadedModels> SpeechPack::load(const fs::path& folder, ComputeUnits units,
                                            ParakeetModelVersion version) {
  if (!models_exist(folder, version)) {
    return std::unexpected(package_error("Model files missing in " + folder.string()));
  }
  LoadedModels models{version, folder, units, nlohmann::json::object()};
  std::ifstream in(folder / "simulation.json");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    auto script = nlohmann::json::parse(text.str(), nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
      return std::unexpected(package_error("Model configuration is damaged"));
    }
    models.script = std::move(script);
  }
  return models;
}

BridgeResult<RecognizerResult> SpeechPack::transcribe(const LoadedModels& models,
                                                      const AsrConfiguration& config,
                                                      const std::vector<float>& samples) {
  const auto& script = models.script;
  if (script.contains("fail")) return std::unexpected(package_error(script["fail"].get<std::string>()));
  RecognizerResult r;
  r.duration = static_cast<double>(samples.size()) / config.sample_rate;
  r.processing_time = script.value("processing_seconds", r.duration / 50.0);
  bool voiced = false;
  for (float s : samples) voiced = voiced || std::fabs(s) > 0.001f;
  r.text = voiced ? script.value("text", std::string("hello from parakeet")) : std::string();
  r.confidence = voiced ? script.value("confidence", 0.93f) : 0.0f;
  if (script.value("tokens", true)) {
    std::vector<TokenTiming> tokens;
    std::istringstream words(r.text);
    std::vector<std::string> list;
    for (std::string w; words >> w;) list.push_back(w);
    for (std::size_t i = 0; i < list.size(); ++i) {
      double a = r.duration * static_cast<double>(i) / static_cast<double>(list.size());
      double b = r.duration * static_cast<double>(i + 1) / static_cast<double>(list.size());
      tokens.push_back({"\xE2\x96\x81" + list[i], a, b, r.confidence});
    }
    r.token_timings = std::move(tokens);
  }
  if (script.contains("metrics")) {
    const auto& m = script["metrics"];
    PerformanceMetrics metrics;
    metrics.total_processing_time = r.processing_time;
    metrics.rtfx = r.processing_time > 0 ? static_cast<float>(r.duration / r.processing_time) : 0.0f;
    metrics.peak_memory_mb = m.value("peak_memory_mb", 0.0f);
    if (m.contains("gpu_utilization_percent")) {
      metrics.gpu_utilization_percent = m["gpu_utilization_percent"].get<float>();
    }
    metrics.preprocessing_time = r.processing_time * 0.1;
    metrics.encoder_time = r.processing_time * 0.6;
    metrics.decoder_time = r.processing_time * 0.3;
    r.metrics = metrics;
  }
  return r;
}

}  // namespace tivro::speech_bridge
