#include "app/commands/engine/initialize.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::engine {

namespace {

using core::asr::EngineType;
using Result = std::expected<void, EngineError>;

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

std::unexpected<EngineError> poisoned() {
  return core::fail(EngineErrorKind::Poisoned, std::string(kPoisoned));
}

TIVRO_DEFINE_LOGGER("tivro::commands::engine");

constexpr std::string_view kSenseVoiceLanguages[] = {"zh", "yue", "ja", "ko"};

bool is_sensevoice_language(std::string_view code) {
  return std::find(std::begin(kSenseVoiceLanguages), std::end(kSenseVoiceLanguages), code) !=
         std::end(kSenseVoiceLanguages);
}

struct Loaded {
  std::unique_ptr<core::asr::AsrEngine> engine;
};

}  // namespace

EngineState engine_state_of(asr::RecognitionCells& cells) {
  EngineState state;
  state.catalog_loader = cells.catalog_loader;
  state.model_loader = cells.model_loader;
  state.asr_streaming_decoder = cells.asr_streaming_decoder;
  state.engine_registry = cells.engine_registry;
  state.current_model = cells.current_model;
  state.selected_languages = cells.selected_languages;
  return state;
}

std::string sensevoice_language(const std::vector<std::string>& selected, const std::string& preference) {
  std::vector<std::string> kept;
  for (const auto& code : selected) {
    if (is_sensevoice_language(code)) kept.push_back(code);
  }
  if (kept.empty()) {
    auto pref = core::ascii_lower(core::ascii_trim(preference));
    return is_sensevoice_language(pref) ? pref : "auto";
  }
  if (kept.size() == 1 && selected.size() == 1) return selected.front();
  return "auto";
}

bool asr_decoder_needs_init(const std::string& engine_model, bool engine_loaded,
                            const std::string& wanted_model) {
  return !engine_loaded || engine_model != wanted_model;
}

std::optional<std::filesystem::path> single_file_asr_model_path(const std::filesystem::path& models_dir,
                                                                const std::string& id,
                                                                const whisper::ModelLoader* loader) {
  if (loader != nullptr && loader->is_model_downloaded(id)) return loader->get_model_path(id);
  std::error_code ec;
  for (const auto& name : {id + ".bin", id + ".gguf", "ggml-" + id + ".bin", "ggml-" + id + ".gguf"}) {
    if (std::filesystem::exists(models_dir / name, ec)) return models_dir / name;
  }
  return std::nullopt;
}

std::optional<std::string> find_available_model(EngineState& state) {
  auto loader_ptr = clone_mutex_value(state.model_loader);
  if (!loader_ptr) return std::nullopt;
  const auto& loader = *loader_ptr;
  std::error_code ec;
  for (std::string_view name : {"whisper-large-v3-turbo-q5", "whisper-large-v3-turbo-q8"}) {
    for (const auto& model : loader.models()) {
      if (model.id.find(name) == std::string::npos) continue;
      auto path = loader.get_model_path(model.id);
      if (std::filesystem::exists(path, ec)) {
        logger()->info("Found priority model for speed: {} at {}", model.id, path.string());
        return model.id;
      }
    }
  }
  for (const auto& model : loader.models()) {
    auto path = loader.get_model_path(model.id);
    if (std::filesystem::exists(path, ec)) {
      logger()->info("Found downloaded model (fallback): {} at {}", model.id, path.string());
      return model.id;
    }
  }
  logger()->warn("No downloaded models found");
  return std::nullopt;
}

Result initialize_engine_locked(EngineState& state, core::Runtime& runtime, const std::string& id,
                                InitMode mode) {
  // 1. Catalog.
  {
    auto catalog = state.catalog_loader.lock();
    if (catalog.poisoned()) return poisoned();
    if (!*catalog) {
      if (!state.load_catalog)
        return core::fail(EngineErrorKind::NotInitialized, "Failed to load model catalog: no catalog source");
      auto loaded = state.load_catalog();
      if (!loaded) {
        logger()->error("❌ Failed to load model catalog from embedded resources: {}", loaded.error().message);
        return core::fail(EngineErrorKind::Failed,
                          fmt::format("Failed to load model catalog: {}", loaded.error().message));
      }
      if (const auto& c = loaded->catalog()) {
        logger()->info("✅ Model catalog loaded successfully - version: {}, ASR models: {}, LLM models: {}",
                       c->version, c->asr_models ? c->asr_models->size() : 0, c->llm_model_count);
      }
      *catalog = std::make_shared<models::CatalogLoader>(std::move(*loaded));
    }
  }
  // 2-3. State check.
  std::optional<std::pair<std::string, bool>> current;
  {
    auto slot = state.asr_streaming_decoder.lock();
    if (slot.poisoned()) return poisoned();
    if (!*slot) {
      logger()->info("🔍 No existing engine found");
    } else {
      current = (*slot)->with_engine([](core::asr::AsrEngine& engine) {
        return std::pair{engine.get_config().model_id, engine.is_loaded()};
      });
      const bool matches = current->first == id && current->second;
      logger()->info("🔍 Engine state check - current_model: {}, requested: {}, is_loaded: {}, matches: {}",
                     current->first, id, current->second, matches);
    }
  }
  if (current && !asr_decoder_needs_init(current->first, current->second, id)) {
    logger()->info("✅ Engine already initialized with correct model: {}, skipping initialization", id);
    return {};
  }
  if (!current) {
    logger()->info("🔄 No engine exists, proceeding with initialization for: {}", id);
  } else if (current->second) {
    logger()->info("🔄 Engine model change detected: {} -> {}, proceeding with initialization", current->first,
                   id);
  } else {
    logger()->info("🔄 Engine exists but not loaded (model: {}), proceeding with initialization for: {}",
                   current->first, id);
  }
  // 4. Catalog entry.
  models::ModelEntry entry;
  {
    auto catalog = state.catalog_loader.lock();
    if (catalog.poisoned()) return poisoned();
    if (!*catalog) {
      logger()->error("❌ Model catalog not loaded at model lookup time");
      return core::fail(EngineErrorKind::NotInitialized, "Model catalog not loaded");
    }
    auto found = (*catalog)->get_model_by_id(id);
    if (!found) {
      const auto& c = (*catalog)->catalog();
      if (!c || !c->asr_models) {
        logger()->error("❌ Model catalog is empty or corrupted");
        return core::fail(EngineErrorKind::NotFound,
                          fmt::format("Model '{}' not found: catalog is empty", id));
      }
      std::vector<std::string> ids;
      for (const auto& m : *c->asr_models) ids.push_back(m.id);
      logger()->error("❌ Model '{}' not found in catalog. Available ASR models: {}", id, ids);
      return core::fail(
          EngineErrorKind::NotFound,
          fmt::format("Model '{}' not found in catalog. Available models: {}", id, fmt::join(ids, ", ")));
    }
    entry = std::move(*found);
  }
  // 5. Models folder.
  std::filesystem::path models_dir;
  {
    auto loader = state.model_loader.lock();
    if (loader.poisoned()) return poisoned();
    if (!*loader) return core::fail(EngineErrorKind::NotInitialized, "Model loader not initialized");
    models_dir = (*loader)->models_dir();
  }
  // 6-8. Configuration.
  const auto registry = clone_mutex_value(state.engine_registry);
  if (!registry)
    return core::fail(EngineErrorKind::NotInitialized, "Failed to prepare engine config: no engine registry");
  auto config = registry->create_config_for_model(entry);
  if (!config)
    return core::fail(EngineErrorKind::Failed,
                      fmt::format("Failed to prepare engine config: {}", config.error().message));
  if (config->engine_type == EngineType::WhisperCpp) {
    logger()->info("Whisper VAD disabled globally (per product choice)");
  }
  if (config->engine_type == EngineType::SherpaOnnx &&
      core::ascii_lower(config->model_id).find("sensevoice") != std::string::npos) {
    std::vector<std::string> selected;
    {
      auto languages = state.selected_languages.lock();
      if (!languages.poisoned()) selected = *languages;
    }
    std::string preference;
    {
      auto pref = state.dictation_language_preference.lock();
      if (!pref.poisoned()) preference = *pref;
    }
    config->custom_params["sensevoice_language"] = sensevoice_language(selected, preference);
    config->custom_params.try_emplace("sensevoice_use_itn", "1");
  }
  // 9. Engine.
  auto created = registry->create_engine(config->engine_type, *config);
  if (!created)
    return core::fail(EngineErrorKind::Failed,
                      fmt::format("Failed to create engine: {}", created.error().message));
  // 10. Model path.
  core::asr::ModelFiles files;
  files.format = entry.format;
  files.model_id = id;
  if (core::ascii_lower(entry.format) == "coreml") {
    files.main_file = models_dir / id / "manifest.json";
    std::error_code ec;
    if (!std::filesystem::exists(files.main_file, ec)) {
      return core::fail(EngineErrorKind::NotFound,
                        fmt::format("CoreML manifest not found at {}. Please (re)download the model.",
                                    files.main_file.string()));
    }
  } else if (entry.files && !entry.files->empty()) {
    const auto dir = models_dir / id;
    files.main_file = dir / entry.get_main_file().name;
    for (std::size_t i = 1; i < entry.files->size(); ++i)
      files.additional_files.push_back(dir / (*entry.files)[i].name);
  } else {
    std::optional<std::filesystem::path> path;
    {
      auto loader = state.model_loader.lock();
      const whisper::ModelLoader* usable = loader.poisoned() || !*loader ? nullptr : loader->get();
      path = single_file_asr_model_path(models_dir, id, usable);
    }
    if (!path) path = single_file_asr_model_path(models_dir, id, nullptr);
    if (!path) return core::fail(EngineErrorKind::NotFound, fmt::format("Model file not found: {}", id));
    files.main_file = *path;
  }
  // 11-12. Load and pre-warm, on the blocking pool: native loads take seconds and must not hold a
  // task thread. The caller keeps holding the initialisation lock meanwhile.
  auto box = std::make_shared<std::unique_ptr<core::asr::AsrEngine>>(std::move(*created));
  auto loaded =
      runtime
          .spawn_blocking(
              [box, files, id]() -> Result {
                auto& engine = **box;
                const auto type = engine.get_config().engine_type;
                const auto type_name = core::asr::member_name(type);
                if (auto r = engine.load_model(files); !r) {
                  logger()->warn("Engine {} failed to load model {}: {}", type_name, id, r.error().message);
                  return core::fail(EngineErrorKind::Failed,
                                    fmt::format("Failed to load model: {}", r.error().message));
                }
                if (type == EngineType::WhisperCpp) {
                  logger()->debug(
                      "Skipping extra pre-warm for WhisperCpp; load_model already performed a "
                      "warm-up");
                } else if (auto w = engine.pre_warm(); !w) {
                  logger()->warn("Engine {} pre-warm failed for model {}: {}", type_name, id,
                                 w.error().message);
                  return core::fail(EngineErrorKind::Failed,
                                    fmt::format("Failed to pre-warm engine: {}", w.error().message));
                }
                return {};
              },
              "asr-engine-load")
          .wait();
  if (!loaded)
    return core::fail(EngineErrorKind::Failed,
                      fmt::format("Failed to load model: {}", loaded.error().message));
  if (!*loaded) return std::unexpected(loaded->error());

  // 13. Decoder.
  auto decoder = asr::AsrStreamingDecoder::create(std::move(*box), asr::dictation_decoder_config());
  if (!decoder)
    return core::fail(EngineErrorKind::Failed,
                      fmt::format("Failed to create streaming decoder: {}", decoder.error().message));
  (*decoder)->set_memory_release_hook(state.release_memory);
  std::shared_ptr<asr::AsrStreamingDecoder> fresh = std::move(*decoder);

  // 14. A background pre-warm gives way when the user switched models or is quitting meanwhile.
  // A poisoned cell counts as a change.
  auto current_model = [&]() -> std::optional<std::string> {
    auto model = state.current_model.lock();
    if (model.poisoned()) return std::nullopt;
    return *model;
  };
  if (mode == InitMode::ReplyOther) {
    const auto now = current_model();
    const bool exiting = state.exiting->load();
    if (exiting || now != id) {
      logger()->info(
          "Reply other ASR prewarm: discarding loaded decoder after state change prewarmed={} current={} "
          "exiting={}",
          id, now.value_or("unknown"), exiting);
      return {};
    }
  }
  // 15. Install.
  std::shared_ptr<asr::AsrStreamingDecoder> replaced;
  {
    auto slot = state.asr_streaming_decoder.lock();
    if (slot.poisoned()) return poisoned();
    if (mode == InitMode::ReplyOther) {
      const bool exiting = state.exiting->load();
      const bool changed = current_model() != id;
      if (exiting || changed) {
        logger()->info(
            "Reply other ASR prewarm: skipping decoder install after state change model={} exiting={} "
            "model_changed={}",
            id, exiting, changed);
        return {};
      }
    }
    replaced = std::exchange(*slot, std::move(fresh));
  }
  if (replaced) {
    logger()->debug("Replaced existing ASR streaming decoder; requesting allocator pressure relief");
    replaced.reset();
    if (state.release_memory != nullptr) state.release_memory();
  }
  // 16-17.
  if (mode == InitMode::Normal) {
    auto model = state.current_model.lock();
    if (model.poisoned()) return poisoned();
    *model = id;
  }
  logger()->info("✅ ASR engine successfully initialized and loaded for model: {}", id);
  return {};
}

Result initialize_engine_with_policy(EngineState& state, core::Runtime& runtime, const std::string& id) {
  logger()->info("🔄 initialize_engine called for model: {}", id);
  if (state.note_asr_activity) state.note_asr_activity();
  std::lock_guard lock(*state.asr_init_lock);
  return initialize_engine_locked(state, runtime, id, InitMode::Normal);
}

std::expected<void, CommandErrorPayload> initialize_engine(EngineState& state, core::Runtime& runtime,
                                                           const std::string& model_id) {
  auto r = initialize_engine_with_policy(state, runtime, model_id);
  if (!r)
    return std::unexpected(
        CommandErrorPayload::make("engine_initialize_failed", std::move(r.error().message)));
  return {};
}

}  // namespace tivro::commands::engine
