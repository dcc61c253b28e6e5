#include "app/program/engine.h"

#include <ostream>

#include "app/commands/engine/checks.h"

namespace tivro::program {

void prepare_engine_members(asr::RecognitionCells& cells, const std::filesystem::path& data_dir,
                            std::ostream* err) {
  auto say = [err](const std::string& line) {
    if (err == nullptr) return;
    *err << line << '\n';
    err->flush();
  };
  if (auto loader = whisper::ModelLoader::create(data_dir); !loader) {
    say("⚠️ Failed to initialize model loader: " + loader.error().message());
  } else {
    auto slot = cells.model_loader.lock();
    if (slot.poisoned()) {
      say("⚠️ Failed to lock model loader mutex");
    } else {
      *slot = std::make_shared<whisper::ModelLoader>(std::move(*loader));
    }
  }
  auto registry = cells.engine_registry.lock();
  if (!registry.poisoned() && !*registry) *registry = std::make_shared<asr::EngineRegistry>();
}

std::shared_ptr<commands::engine::EngineState> make_engine_state(AppState& state) {
  auto engine = std::make_shared<commands::engine::EngineState>(commands::engine::engine_state_of(state.asr));
  engine->exiting = state.services.shutting_down;
  engine->note_asr_activity = [activity = state.asr.asr_activity, &clock = state.clock()] {
    auto a = activity.lock();
    a->last_activity = clock.now();
  };
  return engine;
}

void register_engine_commands(commands::CommandTable& table,
                              std::shared_ptr<commands::engine::EngineState> engine, core::Runtime& runtime) {
  table.add_async(
      "initialize_engine",
      [engine, &runtime](const std::string& model_id) {
        return commands::engine::initialize_engine(*engine, runtime, model_id);
      },
      commands::arg<std::string>("modelId"));
  table.add_sync(
      "get_local_asr_preparation_eligibility",
      [](const std::string& model_id) {
        return commands::engine::get_local_asr_preparation_eligibility(model_id);
      },
      commands::arg<std::string>("modelId"));
}

}  // namespace tivro::program
