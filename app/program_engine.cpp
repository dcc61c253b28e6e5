#include "app/program_engine.h"

#include "app/commands/engine/checks.h"

namespace tivro::program_engine {

std::shared_ptr<commands::engine::EngineState> make_engine_state(AppState& state) {
  auto engine = std::make_shared<commands::engine::EngineState>(commands::engine::engine_state_of(state));
  engine->exiting = state.shutting_down;
  engine->note_asr_activity = [activity = state.asr_activity, &clock = state.clock()] {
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

}  // namespace tivro::program_engine
