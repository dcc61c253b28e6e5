#include "app/llm/local_orchestrator.h"

#include "app/llm/context_sizing.h"

namespace tivro::llm {

SidecarLlmOrchestrator::SidecarLlmOrchestrator(std::filesystem::path models_dir, OrchestratorDeps deps)
    // The back end is resolved first (it may warn); it is always llama.cpp.
    : llama_((static_cast<void>(resolve_local_backend()), models_dir), std::move(deps)),
      models_dir_(std::move(models_dir)) {}

LocalLlmBackend SidecarLlmOrchestrator::backend_for_model_id(std::string_view) const {
  return LocalLlmBackend::LlamaCpp;
}

SidecarLlmOrchestrator::Result SidecarLlmOrchestrator::switch_backend(LocalLlmBackend) {
  return {};
}

SidecarLlmOrchestrator::Result SidecarLlmOrchestrator::select_model_with_draft(
    const std::string& model_id, const std::optional<std::string>& draft_id) {
  return llama_.select_model_with_draft(model_id, draft_id);
}

SidecarLlmOrchestrator::Result SidecarLlmOrchestrator::select_model_with_config(
    const std::string& model_id, const std::string& cache_type_k, const std::string& cache_type_v,
    std::uint32_t context_size) {
  if (auto idle = llama_.ensure_stream_idle(); !idle) return idle;
  auto guard = llama_.gate().foreground();
  auto path = llama_.resolve_gguf_model_path(model_id);
  if (!path) return std::unexpected(path.error());
  ServerConfig next = llama_.server().config();
  next.model_path = *path;
  next.cache_type_k = cache_type_k;
  next.cache_type_v = cache_type_v;
  next.ctx_size = context_size;
  if (auto r = llama_.server().update_config(next); !r)
    return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
  return llama_.note_model_selected(model_id);
}

SidecarLlmOrchestrator::Result SidecarLlmOrchestrator::ensure_server_running() {
  return llama_.start();
}

SidecarLlmOrchestrator::Result SidecarLlmOrchestrator::stop_server() {
  return llama_.stop();
}

SidecarLlmOrchestrator::Result SidecarLlmOrchestrator::shutdown(bool exit_path) {
  return llama_.shutdown(exit_path);
}

std::expected<void, LlmError> SidecarLlmOrchestrator::begin_request() {
  return llama_.begin_request();
}

void SidecarLlmOrchestrator::end_request() {
  llama_.end_request();
}

bool SidecarLlmOrchestrator::has_active_requests() const {
  return llama_.in_flight() != 0 || llama_.active_streams() != 0;
}

std::chrono::nanoseconds SidecarLlmOrchestrator::keepalive_timeout() const {
  return llama_.keepalive();
}

bool SidecarLlmOrchestrator::is_recently_active() const {
  return llama_.is_recently_active();
}

bool SidecarLlmOrchestrator::is_server_running() const {
  return llama_.server().is_running();
}

HttpEngine SidecarLlmOrchestrator::http_engine_clone() const {
  return llama_.http();
}

std::optional<std::string> SidecarLlmOrchestrator::active_model_id() const {
  return llama_.current_model_id();
}

void SidecarLlmOrchestrator::mark_recording_active() {
  llama_.mark_recording_active();
}

void SidecarLlmOrchestrator::mark_recording_inactive() {
  llama_.mark_recording_inactive();
}

void SidecarLlmOrchestrator::refresh_model_availability() {
  llama_.refresh_model_availability();
}

std::expected<BackgroundTarget, OrchestratorError> SidecarLlmOrchestrator::background_target() const {
  if (!llama_.models_available() || !llama_.server().is_running()) {
    return core::fail(OrchestratorErrorKind::NotRunning, "sidecar not running");
  }
  const auto& config = llama_.server().config();
  std::string stem = config.model_path.stem().string();
  BackgroundTarget t{llama_.http(),   llama_.current_model_id().value_or(""),        1,
                     config.ctx_size, llama_.resolve_model_type(stem, std::nullopt), true};
  t.max_tokens = std::max(1u, std::min(config.ctx_size, config.max_tokens));
  return t;
}

bool SidecarLlmOrchestrator::supports_slot_id(std::int32_t slot) {
  return llama_.supports_slot_id(slot);
}

std::expected<PrefillOutcome, LlmError> SidecarLlmOrchestrator::prefill_prompt_cache(
    const LlmRequest& request, std::uint32_t slot) {
  if (request.model_id) (void)switch_backend(backend_for_model_id(*request.model_id));
  return llama_.prefill_prompt_cache(request, slot);
}

std::expected<void, LlmError> SidecarLlmOrchestrator::ensure_assistant_context() {
  return llama_.resize_context_internal(12288, false);
}

std::expected<void, LlmError> SidecarLlmOrchestrator::ensure_context_capacity(std::uint32_t required_tokens) {
  return llama_.resize_context_internal(target_context_for_required_tokens(required_tokens), false);
}

}  // namespace tivro::llm
