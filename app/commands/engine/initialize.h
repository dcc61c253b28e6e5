#pragma once
// Bringing a speech engine into service: resolve a catalog model to an engine, load and pre-warm it,
// and install a new streaming decoder in place of the old one. Initialisations run one at a time.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/asr/registry.h"
#include "app/asr/streaming.h"
#include "app/base/state_cell.h"
#include "app/commands/engine/error.h"
#include "app/commands/error_payload.h"
#include "app/models/catalog.h"
#include "app/state/app_state.h"
#include "app/utils/memory.h"
#include "app/whisper/model_loader.h"
#include "core/runtime.h"

namespace tivro::commands::engine {

// The members of the application state that engine initialisation reads and writes: clones of its
// shared cells (each with its own lock), plus the few settings it has no cell for yet.
struct EngineState {
  LockCell<std::shared_ptr<models::CatalogLoader>> catalog_loader{"catalog_loader"};
  // Loads the catalog embedded in the program (verified by its owner).
  std::function<std::expected<models::CatalogLoader, core::JsonError>()> load_catalog;
  LockCell<std::shared_ptr<whisper::ModelLoader>> model_loader{"model_loader"};
  LockCell<std::shared_ptr<asr::AsrStreamingDecoder>> asr_streaming_decoder{"asr_streaming_decoder"};
  LockCell<std::shared_ptr<asr::EngineRegistry>> engine_registry{"engine_registry"};
  LockCell<std::string> current_model{"current_model"};
  LockCell<std::vector<std::string>> selected_languages{"selected_languages"};
  LockCell<std::string> dictation_language_preference{"dictation_language_preference"};
  // Serialises initialisations; held for a whole run.
  std::shared_ptr<std::mutex> asr_init_lock = std::make_shared<std::mutex>();
  SharedFlag exiting = make_flag(false);
  // Records that speech recognition is in use now (the speech-model keepalive).
  std::function<void()> note_asr_activity;
  // Hands freed memory back to the system; installed in every decoder built here.
  asr::AsrStreamingDecoder::MemoryReleaseHook release_memory = &utils::memory::release_memory_to_os;
};

// The engine state over the application state's own recognition cells.
EngineState engine_state_of(asr::RecognitionCells& cells);

enum class InitMode { Normal, ReplyOther };

// Command "initialize_engine" {modelId}: failures carry code "engine_initialize_failed".
[[nodiscard]] std::expected<void, CommandErrorPayload> initialize_engine(EngineState& state,
                                                                         core::Runtime& runtime,
                                                                         const std::string& model_id);
[[nodiscard]] std::expected<void, EngineError> initialize_engine_with_policy(EngineState& state,
                                                                             core::Runtime& runtime,
                                                                             const std::string& model_id);
// The caller holds asr_init_lock. Loading and pre-warming run on the runtime's blocking pool.
[[nodiscard]] std::expected<void, EngineError> initialize_engine_locked(EngineState& state,
                                                                        core::Runtime& runtime,
                                                                        const std::string& model_id,
                                                                        InitMode mode);

std::optional<std::string> find_available_model(EngineState& state);
std::optional<std::filesystem::path> single_file_asr_model_path(const std::filesystem::path& models_dir,
                                                                const std::string& model_id,
                                                                const whisper::ModelLoader* loader);
bool asr_decoder_needs_init(const std::string& engine_model, bool engine_loaded,
                            const std::string& wanted_model);

// The language a SenseVoice model is asked for: one of "zh", "yue", "ja", "ko", else "auto".
std::string sensevoice_language(const std::vector<std::string>& selected, const std::string& preference);

}  // namespace tivro::commands::engine
