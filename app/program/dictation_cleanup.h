#pragma once
// The clean-up engine of a dictation stop in the running program: the local language model, reached
// through the facade the application state holds. When the state holds no facade, every request comes
// back as attempted and not applied, so the stop delivers the recognised text.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/commands/llm/local_post_process.h"
#include "app/commands/recording/cleanup_services.h"
#include "app/state/app_state.h"
#include "core/clock.h"
#include "core/runtime.h"

namespace tivro::program {

// Time limits of one local clean-up and the routing state it reads; the defaults are the program's.
struct LocalCleanupOptions {
  std::chrono::milliseconds total_limit{30'000};
  std::chrono::milliseconds first_chunk_limit{10'000};
  std::optional<std::chrono::milliseconds> stall_limit = std::chrono::milliseconds(5'000);
  commands::llm::TierState* tiers = nullptr;           // default: the process state
  commands::llm::HighTierSpeedGuard* guard = nullptr;  // default: the process guard
  std::function<std::optional<commands::llm::MemoryInfo>()> memory = [] {
    return std::optional<commands::llm::MemoryInfo>();
  };
};

// Clean-up on the local model. The slot is a handle on the facade's cell, so the engine and the rest
// of the program take turns on the same facade.
class LocalModelCleanup final : public commands::recording::CleanupEngine {
 public:
  LocalModelCleanup(llm::FacadeSlot facade, std::shared_ptr<core::Runtime> runtime, core::Clock& clock,
                    LocalCleanupOptions options = {});

  commands::recording::LlmPostProcessResult run_llm_post_process_guarded(
      const commands::recording::CleanupRequest& request, std::stop_token stop) override;
  // The facade picks the model the start-up route names and its server is started; the error text
  // when there is no facade or the server does not start.
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> ensure_llm_initialized() override;

 private:
  llm::FacadeSlot facade_;
  std::shared_ptr<core::Runtime> runtime_;
  core::Clock& clock_;
  LocalCleanupOptions options_;
};

// The answer when no local model is there: the input text, attempted and not applied.
class UnavailableCleanup final : public commands::recording::CleanupEngine {
 public:
  commands::recording::LlmPostProcessResult run_llm_post_process_guarded(
      const commands::recording::CleanupRequest& request, std::stop_token stop) override;
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> ensure_llm_initialized() override;
};

// The engine for one stop: the local model when the state holds a facade, the unavailable answer
// otherwise.
std::shared_ptr<commands::recording::CleanupEngine> make_program_cleanup(
    AppState& state, std::shared_ptr<core::Runtime> runtime, LocalCleanupOptions options = {});

}  // namespace tivro::program
