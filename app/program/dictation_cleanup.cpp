#include "app/program/dictation_cleanup.h"

#include <atomic>

#include "app/commands/llm/post_process.h"
#include "app/commands/llm/route.h"
#include "core/log.h"

namespace tivro::program {

namespace rec = commands::recording;
namespace cllm = commands::llm;

namespace {

TIVRO_DEFINE_LOGGER("tivro::program_dictation");

constexpr const char* kUnavailable = "language model clean-up is not available";

// Failures after the model took the request: it timed out or its stream failed. Every other failure
// (no facade, not admitted, no server) means no model answered.
bool model_answered(const std::string& code) {
  return code == "request_timeout" || code == "runtime_error";
}

cllm::RunInputs run_inputs(const rec::CleanupRequest& request, const LocalCleanupOptions& options) {
  cllm::RunInputs in;
  if (!request.mode.empty()) in.mode_name = request.mode;
  if (request.language && !request.language->empty()) in.language = *request.language;
  in.context.task = request.task_label;
  if (request.destination) in.context.destination = *request.destination;
  in.total_limit = options.total_limit;
  in.first_chunk_limit = options.first_chunk_limit;
  in.stall_limit = options.stall_limit;
  return in;
}

}  // namespace

LocalModelCleanup::LocalModelCleanup(llm::FacadeSlot facade, std::shared_ptr<core::Runtime> runtime,
                                     core::Clock& clock, LocalCleanupOptions options)
    : facade_(std::move(facade)), runtime_(std::move(runtime)), clock_(clock), options_(std::move(options)) {}

rec::LlmPostProcessResult LocalModelCleanup::run_llm_post_process_guarded(const rec::CleanupRequest& request,
                                                                          std::stop_token stop) {
  rec::LlmPostProcessResult result;
  result.text = request.input_text;
  result.llm_attempted = true;

  cllm::RouteEnvironment route;
  {
    auto facade = facade_.lock();
    if (!facade) {
      result.fallback_reason = kUnavailable;
      return result;
    }
    route.models_dir = facade->models_dir();
  }
  route.tiers = options_.tiers;
  route.guard = options_.guard;
  cllm::AssemblyServices assembly;
  cllm::LocalRunServices services;
  services.facade = &facade_;
  services.runtime = runtime_.get();
  services.clock = &clock_;
  services.route = &route;
  services.assembly = &assembly;
  services.memory = options_.memory;

  // The stop token cancels the run: the stream is dropped and the input text comes back.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback on_stop(stop, [cancel] { cancel->store(true); });
  auto out = cllm::process_text_with_llm_with_cancel_token(
      request.input_text, cancel, run_inputs(request, options_), cllm::local_inner_run(services));
  if (stop.stop_requested()) {
    result.fallback_reason = "cancelled";
    return result;
  }
  if (out.failure_code) {
    result.fallback_reason = *out.failure_code;
    result.timed_out = *out.failure_code == "request_timeout";
    if (model_answered(*out.failure_code)) result.model_used = out.model_id;
    logger()->warn("Local clean-up kept the dictated text: {}", *out.failure_code);
    return result;
  }
  if (!out.route_tier) {
    // Nothing was sent (an empty text or a request that could not be assembled).
    result.fallback_reason = "not_sent";
    return result;
  }
  result.text = out.final_text;
  result.model_used = out.model_id.value_or("local");
  result.llm_applied = true;
  return result;
}

std::expected<void, rec::RecordingError> LocalModelCleanup::ensure_llm_initialized() {
  cllm::RouteEnvironment route;
  route.tiers = options_.tiers;
  route.guard = options_.guard;
  auto facade = facade_.lock();
  if (!facade) return core::fail(rec::RecordingErrorKind::Engine, kUnavailable);
  route.models_dir = facade->models_dir();
  const auto memory = options_.memory();
  const auto chosen = cllm::resolve_local_llm_route(route, memory);
  cllm::log_local_llm_route(route, "initialize", memory, chosen);
  if (!chosen.model_id)
    return core::fail(rec::RecordingErrorKind::Engine,
                      "No local LLM model downloaded for route (reason=" + chosen.reason + ")");
  // Already serving the route's model: nothing to redo (and a model switch would be refused while an
  // earlier request is still being ended).
  if (facade->is_server_running() && facade->active_model_id() == chosen.model_id) return {};
  if (auto applied = cllm::apply_local_llm_route_model(*facade.get(), chosen.model_id); !applied)
    return core::fail(rec::RecordingErrorKind::Engine, std::move(applied.error().message));
  if (auto running = facade->ensure_server_running(); !running)
    return core::fail(rec::RecordingErrorKind::Engine,
                      "Failed to start LLM server: " + running.error().message);
  return {};
}

rec::LlmPostProcessResult UnavailableCleanup::run_llm_post_process_guarded(const rec::CleanupRequest& request,
                                                                           std::stop_token) {
  rec::LlmPostProcessResult result;
  result.text = request.input_text;
  result.llm_attempted = true;
  result.llm_applied = false;
  result.fallback_reason = kUnavailable;
  return result;
}

std::expected<void, rec::RecordingError> UnavailableCleanup::ensure_llm_initialized() {
  return core::fail(rec::RecordingErrorKind::Engine, kUnavailable);
}

std::shared_ptr<rec::CleanupEngine> make_program_cleanup(AppState& state,
                                                         std::shared_ptr<core::Runtime> runtime,
                                                         LocalCleanupOptions options) {
  llm::FacadeSlot facade(state.llm.llm_orchestrator);
  if (!facade.lock()) return std::make_shared<UnavailableCleanup>();
  return std::make_shared<LocalModelCleanup>(std::move(facade), std::move(runtime), state.clock(),
                                             std::move(options));
}

}  // namespace tivro::program
