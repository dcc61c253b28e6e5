#include "app/asr/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app/asr/engines/parakeet_pack/nemotron_engine.h"
#include "app/asr/engines/parakeet_pack/parakeet_engine.h"
#include "app/asr/engines/whisper_cpp.h"
#include "app/platform/native_libraries.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::asr {

namespace {

using core::asr::EngineType;

TIVRO_DEFINE_LOGGER("tivro::asr::registry");

EngineFactory with_context(EngineFactory factory, std::string context) {
  return [factory = std::move(factory), context = std::move(context)](
             core::asr::EngineConfig config) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
    auto engine = factory(std::move(config));
    if (!engine)
      return core::fail(engine.error().kind, fmt::format("{}: {}", context, engine.error().message));
    return engine;
  };
}

// The speech bridge from the program's library folder, opened afresh for each engine (the loader
// shares the one mapping); its absence fails the engine's creation with the loader's reason.
core::asr::AsrResult<platform::SpeechBridgeLibrary> open_speech_bridge() {
  auto bridge = platform::NativeLibraries().speech_bridge();
  if (!bridge) return core::fail(core::asr::AsrErrorKind::Unsupported, bridge.error());
  return std::move(*bridge);
}

// Where the Parakeet hotwords file lives: the user's cache folder.
std::filesystem::path vocabulary_base() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "tivro";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".cache" / "tivro";
  }
  return std::filesystem::temp_directory_path() / "tivro";
}

}  // namespace

DefaultEngineFactories program_engine_factories() {
  DefaultEngineFactories factories;
  factories.whisper_cpp =
      [](core::asr::EngineConfig config) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
    return std::make_unique<engines::WhisperCppEngine>(std::move(config));
  };
  factories.parakeet_pack =
      [](core::asr::EngineConfig config) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
    auto bridge = open_speech_bridge();
    if (!bridge) return std::unexpected(bridge.error());
    const bool ctc = config.model_id.find("parakeet-ctc-0.6b-zh") != std::string::npos;
    if (auto missing = engines::parakeet_pack::missing_parakeet_function(bridge->api, ctc)) {
      return std::unexpected(engines::parakeet_pack::missing_function_error(*missing));
    }
    return std::make_unique<engines::parakeet_pack::ParakeetPackEngine>(std::move(config), std::move(*bridge),
                                                                        vocabulary_base());
  };
  factories.nemotron_pack =
      [](core::asr::EngineConfig config) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
    auto bridge = open_speech_bridge();
    if (!bridge) return std::unexpected(bridge.error());
    if (auto missing = engines::parakeet_pack::missing_nemotron_function(bridge->api)) {
      return std::unexpected(engines::parakeet_pack::missing_function_error(*missing));
    }
    return std::make_unique<engines::parakeet_pack::NemoTronPackEngine>(std::move(config),
                                                                        std::move(*bridge));
  };
  return factories;
}

std::uint32_t registry_thread_count(unsigned physical_cores) {
  if (physical_cores >= 12) return 8;
  if (physical_cores >= 8) return 6;
  return 4;
}

unsigned EngineRegistry::detected_physical_cores() {
  std::ifstream in("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string line, package;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    if (key == "physical id") package = value;
    if (key == "core id") cores.emplace(package, value);
  }
  if (!cores.empty()) return static_cast<unsigned>(cores.size());
  return std::max(1u, std::thread::hardware_concurrency());
}

EngineRegistry::EngineRegistry(DefaultEngineFactories factories, unsigned physical_cores)
    : n_threads_(registry_thread_count(physical_cores)) {
  if (factories.whisper_cpp) {
    register_engine(EngineType::WhisperCpp,
                    with_context(std::move(factories.whisper_cpp), "Failed to create WhisperCpp engine"));
  }
  if (factories.parakeet_pack) {
    register_engine(EngineType::ParakeetPack, with_context(std::move(factories.parakeet_pack),
                                                           "Failed to create Parakeet Pack engine"));
  }
  if (factories.nemotron_pack) {
    register_engine(EngineType::NemoTronPack, with_context(std::move(factories.nemotron_pack),
                                                           "Failed to create NemoTron Pack engine"));
  }
}

void EngineRegistry::register_engine(EngineType type, EngineFactory factory) {
  logger()->info("Registering ASR engine: {}", core::asr::member_name(type));
  factories_[type] = std::move(factory);
}

std::vector<EngineType> EngineRegistry::get_supported_engines() const {
  std::vector<EngineType> out;
  for (const auto& [type, _] : factories_) out.push_back(type);
  return out;
}

std::vector<std::string> EngineRegistry::get_supported_engine_keys() const {
  std::vector<std::string> out;
  for (const auto& [type, _] : factories_) out.emplace_back(core::asr::member_name(type));
  return out;
}

core::asr::AsrResult<core::asr::EngineConfig> EngineRegistry::create_config_for_model(
    const models::ModelEntry& entry) const {
  core::asr::EngineConfig config;
  config.engine_type = core::asr::engine_type_from_string(entry.engine);
  const auto& listed = entry.requirements.compute_type;
  std::string compute = "cpu";
  for (const char* candidate : {"metal", "coreml", "cpu"}) {
    if (std::find(listed.begin(), listed.end(), candidate) != listed.end()) {
      compute = candidate;
      logger()->debug("Selected compute type: {}", compute);
      break;
    }
  }
  if (config.engine_type == EngineType::ParakeetPack || config.engine_type == EngineType::NemoTronPack) {
    for (const auto& name : listed) {
      if (core::ascii_iequals(name, "coreml") || core::ascii_iequals(name, "ane")) compute = "coreml";
    }
  }
  config.use_gpu = compute != "cpu";
  config.n_threads = n_threads_;
  config.compute_type = compute;
  config.model_id = entry.id;
  logger()->debug("Created config for model {}: {}", entry.id, core::asr::to_debug_string(config));
  return config;
}

core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> EngineRegistry::create_engine(
    EngineType type, core::asr::EngineConfig config) const {
  logger()->info("Creating engine {} with explicit config", core::asr::member_name(type));
  auto it = factories_.find(type);
  if (it == factories_.end()) {
    return core::fail(core::asr::AsrErrorKind::Unsupported,
                      fmt::format("Engine type {} is not supported", core::asr::member_name(type)));
  }
  return it->second(std::move(config));
}

core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> EngineRegistry::create_engine_for_model(
    const models::ModelEntry& entry) const {
  const auto type = core::asr::engine_type_from_string(entry.engine);
  logger()->info("Creating engine {} for model: {}", core::asr::member_name(type), entry.id);
  auto config = create_config_for_model(entry);
  if (!config) return std::unexpected(config.error());
  auto it = factories_.find(type);
  if (it == factories_.end()) {
    return core::fail(core::asr::AsrErrorKind::Unsupported,
                      fmt::format("Engine type {} is not supported", core::asr::member_name(type)));
  }
  return it->second(std::move(*config));
}

}  // namespace tivro::asr
