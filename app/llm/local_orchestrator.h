#pragma once
// The local language-model facade: the one object through which the rest of the program uses the
// local model. It owns the llama.cpp orchestrator, records the active back end (always llama.cpp)
// and forwards request accounting, keep-alive, recording marks, model selection, start, stop,
// shutdown, prefill and context growth.
//
// The facade has no lock of its own: the application state keeps it in a lock cell that every
// FacadeSlot over that cell shares, and every caller holds the slot's lock for the whole operation,
// so facade operations never overlap.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/state_cell.h"
#include "app/llm/local_backend.h"
#include "app/llm/sidecar_orchestrator.h"

namespace tivro::llm {

struct BackgroundTarget {
  HttpEngine engine;
  std::string model_id;
  std::uint32_t max_tokens = 1;
  std::uint32_t context_size = 0;
  ModelType model_type = ModelType::Unknown;
  bool has_background_slot = true;
};

class SidecarLlmOrchestrator {
 public:
  using Result = std::expected<void, OrchestratorError>;

  SidecarLlmOrchestrator(std::filesystem::path models_dir, OrchestratorDeps deps = {});

  LocalLlmBackend backend_for_model_id(std::string_view model_id) const;
  LocalLlmBackend active_backend() const { return active_backend_; }
  [[nodiscard]] Result switch_backend(LocalLlmBackend backend);
  [[nodiscard]] Result select_model_with_draft(const std::string& model_id,
                                               const std::optional<std::string>& draft_id);
  [[nodiscard]] Result select_model_with_config(const std::string& model_id, const std::string& cache_type_k,
                                                const std::string& cache_type_v, std::uint32_t context_size);
  [[nodiscard]] Result ensure_server_running();
  [[nodiscard]] Result stop_server();
  // `exit_path`: the program is quitting; an open stream is cancelled rather than refusing.
  [[nodiscard]] Result shutdown(bool exit_path = false);
  [[nodiscard]] std::expected<void, LlmError> begin_request();
  void end_request();
  bool has_active_requests() const;
  std::chrono::nanoseconds keepalive_timeout() const;
  bool is_recently_active() const;
  bool is_server_running() const;
  HttpEngine http_engine_clone() const;
  std::optional<std::string> active_model_id() const;
  void mark_recording_active();
  void mark_recording_inactive();
  void refresh_model_availability();
  // Fails with NotRunning while no model or no running server can take background work.
  [[nodiscard]] std::expected<BackgroundTarget, OrchestratorError> background_target() const;

  bool supports_slot_id(std::int32_t slot);
  [[nodiscard]] std::expected<PrefillOutcome, LlmError> prefill_prompt_cache(const LlmRequest& request,
                                                                             std::uint32_t slot);
  [[nodiscard]] std::expected<void, LlmError> ensure_assistant_context();
  [[nodiscard]] std::expected<void, LlmError> ensure_context_capacity(std::uint32_t required_tokens);

  LlamaCppSidecarOrchestrator& llama() { return llama_; }
  const LlamaCppSidecarOrchestrator& llama() const { return llama_; }
  const std::filesystem::path& models_dir() const { return models_dir_; }

 private:
  LlamaCppSidecarOrchestrator llama_;
  std::filesystem::path models_dir_;
  LocalLlmBackend active_backend_ = LocalLlmBackend::LlamaCpp;
};

// The application state's slot for the facade: empty until the language-model initialisation
// stores one. Hold the lock for the whole facade operation.
//
// A slot is a handle on a shared cell: copies reach the same facade under the same lock, and a slot
// built over the application state's cell shares that cell, so the state and the commands that take
// a slot never use the facade at the same time. A task that outlives its caller keeps a copy.
class FacadeSlot {
 public:
  using Cell = LockCell<std::shared_ptr<SidecarLlmOrchestrator>>;

  class Locked {
   public:
    explicit Locked(Cell::Guard guard) : guard_(std::move(guard)) {}
    SidecarLlmOrchestrator* get() const { return guard_->get(); }
    SidecarLlmOrchestrator* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    void store(std::unique_ptr<SidecarLlmOrchestrator> facade) { *guard_ = std::move(facade); }

   private:
    Cell::Guard guard_;
  };

  // A slot with a cell of its own.
  FacadeSlot() = default;
  // A slot over an existing cell (the application state's).
  explicit FacadeSlot(Cell cell) : cell_(std::move(cell)) {}

  Locked lock() { return Locked(cell_.lock()); }
  // Locks unless another caller holds the slot.
  std::optional<Locked> try_lock() {
    auto guard = cell_.try_lock();
    if (!guard) return std::nullopt;
    return Locked(std::move(*guard));
  }
  const Cell& cell() const { return cell_; }

 private:
  Cell cell_{"llm_orchestrator"};
};

}  // namespace tivro::llm
