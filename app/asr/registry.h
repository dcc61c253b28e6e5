#pragma once
// Turns a catalog model into a ready-to-load speech engine: one factory per engine kind, and the
// engine configuration derived from the catalog entry.

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/models/catalog.h"
#include "core/asr/engine.h"

namespace tivro::asr {

using EngineFactory =
    std::function<core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>>(core::asr::EngineConfig)>;

// The three engines of the program. The wiring passes their constructors; a missing one leaves
// that kind unsupported.
struct DefaultEngineFactories {
  EngineFactory whisper_cpp;
  EngineFactory parakeet_pack;
  EngineFactory nemotron_pack;
};

// The engines built into the program: whisper.cpp, and the Parakeet and Nemotron engines over the
// speech bridge (opened from the program's library folder when an engine is created).
DefaultEngineFactories program_engine_factories();

// Threads for a machine with `physical_cores` cores: 8 from 12, 6 from 8, else 4.
std::uint32_t registry_thread_count(unsigned physical_cores);

class EngineRegistry {
 public:
  explicit EngineRegistry(DefaultEngineFactories factories = program_engine_factories(),
                          unsigned physical_cores = detected_physical_cores());

  void register_engine(core::asr::EngineType type, EngineFactory factory);
  std::vector<core::asr::EngineType> get_supported_engines() const;
  std::vector<std::string> get_supported_engine_keys() const;

  [[nodiscard]] core::asr::AsrResult<core::asr::EngineConfig> create_config_for_model(
      const models::ModelEntry& entry) const;
  [[nodiscard]] core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> create_engine(
      core::asr::EngineType type, core::asr::EngineConfig config) const;
  [[nodiscard]] core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> create_engine_for_model(
      const models::ModelEntry& entry) const;

  static unsigned detected_physical_cores();

 private:
  std::unordered_map<core::asr::EngineType, EngineFactory> factories_;
  std::uint32_t n_threads_;
};

}  // namespace tivro::asr
