// One clean-up on the local server as a cancellable stream, the model family and parameters of a
// request, and the prefill and slot checks that prepare the server for one.

#include <fmt/format.h>

#include "app/llm/micro_cleaner.h"
#include "app/llm/model_params.h"
#include "app/llm/sidecar_orchestrator.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::llm {

namespace {

TIVRO_DEFINE_LOGGER("tivro::llm::sidecar_orchestrator");

std::string opt_text(const std::optional<std::string>& v) {
  return v ? "Some(" + *v + ")" : "None";
}

core::Runtime& fallback_runtime() {
  static auto* runtime = new core::Runtime();
  return *runtime;
}

// Held by a stream task: counts the stream as open and keeps the caller's handle alive.
struct StreamGuard {
  std::shared_ptr<std::atomic<std::uint32_t>> counter;
  std::shared_ptr<void> held;
  std::function<void()> on_end;
  StreamGuard(std::shared_ptr<std::atomic<std::uint32_t>> c, std::shared_ptr<void> h,
              std::function<void()> end)
      : counter(std::move(c)), held(std::move(h)), on_end(std::move(end)) {
    counter->fetch_add(1);
  }
  ~StreamGuard() {
    held.reset();
    counter->fetch_sub(1);
    on_end();
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
};

}  // namespace

ModelType LlamaCppSidecarOrchestrator::resolve_model_type(
    const std::string& path_stem, const std::optional<std::string>& requested_id) const {
  ModelType result = guess_model_type(path_stem);
  if (current_model_id_) {
    ModelType active = guess_model_type(*current_model_id_);
    if (!path_stem.empty() && path_stem != *current_model_id_) {
      logger()->warn("Configured LLM model '{}' differs from server model '{}'; using server model",
                     *current_model_id_, path_stem);
    }
    if (active == ModelType::Qwen3 && active != result) {
      logger()->info("Overriding model type based on active selection '{}': {} -> {}", *current_model_id_,
                     display_name(result), display_name(active));
      result = active;
    }
  }
  if (requested_id) {
    ModelType requested = guess_model_type(*requested_id);
    if (requested == ModelType::Qwen3 && result != ModelType::Qwen3) {
      logger()->info("Overriding model type from request option '{}': {} -> {}", *requested_id,
                     display_name(result), display_name(requested));
      result = ModelType::Qwen3;
    }
  }
  logger()->info(
      "⏱️ llm: resolved model_type={} for request (path_stem={}, active_id={}, requested_id={})",
      display_name(result), path_stem, opt_text(current_model_id_), opt_text(requested_id));
  return result;
}

GenerationParams LlamaCppSidecarOrchestrator::resolve_params(ModelType type,
                                                             const LlmRequest& request) const {
  std::optional<std::string> model_id = request.model_id ? request.model_id : current_model_id_;
  return params_for(type, model_id, request, server_->config().ctx_size);
}

StreamReceiver LlamaCppSidecarOrchestrator::micro_cleaner_stream(const LlmRequest& request) {
  auto [sender, receiver] = make_stream();
  std::string cleaned = MicroCleaner::clean_text(request.text, request.language);
  // Two events always fit in a new channel, so nothing here waits.
  sender.send(StreamEvent::chunk(std::move(cleaned)));
  sender.send(StreamEvent::done());
  return std::move(receiver);
}

std::expected<StreamReceiver, OrchestratorError> LlamaCppSidecarOrchestrator::fallback_or_unavailable(
    const LlmRequest& request, const std::string& reason, bool allow) {
  if (allow) return micro_cleaner_stream(request);
  return core::fail(OrchestratorErrorKind::Unavailable, "local_llm_unavailable: " + reason);
}

std::expected<StreamReceiver, OrchestratorError> LlamaCppSidecarOrchestrator::rewrite_text_inner(
    LlmRequest request, SharedFlag cancel_flag, HeldHandle held_handle, bool allow_fallback) {
  auto guard = gate_->foreground();
  logger()->info("Processing text with sidecar LLM orchestrator");
  if (request.model_id && (!current_model_id_ || *current_model_id_ != *request.model_id)) {
    const std::string& id = *request.model_id;
    logger()->info("Switching LLM model from {} to '{}' for current request", opt_text(current_model_id_),
                   id);
    if (auto r = select_model(id); !r) {
      logger()->warn("Failed to switch to requested LLM model '{}': {}", id, r.error().message);
      if (!allow_fallback) {
        return core::fail(
            OrchestratorErrorKind::Unavailable,
            "local_llm_unavailable: failed to load requested model '" + id + "': " + r.error().message);
      }
    }
  }
  if (!models_available_)
    return fallback_or_unavailable(request, "no local LLM models are available", allow_fallback);
  if (!server_->is_running()) {
    logger()->warn("Server not running, starting it...");
    if (auto r = server_->start(); !r) {
      logger()->error("Failed to start server: {}", r.error().message);
      return fallback_or_unavailable(request, "failed to start local LLM sidecar: " + r.error().message,
                                     allow_fallback);
    }
  }
  if (auto ready = ensure_server_ready(); !ready) {
    auto text = ready.error().display();
    logger()->warn("LLM sidecar not ready after startup grace: {}, falling back to micro-cleaner", text);
    return fallback_or_unavailable(request, "local LLM sidecar is not ready: " + text, allow_fallback);
  }
  auto receiver = try_http_rewrite(request, std::move(cancel_flag), std::move(held_handle));
  logger()->info("HTTP LLM processing started successfully");
  return receiver;
}

StreamReceiver LlamaCppSidecarOrchestrator::try_http_rewrite(const LlmRequest& request,
                                                             SharedFlag cancel_flag, HeldHandle held_handle) {
  auto [sender, receiver] = make_stream();
  std::string configured_id = configured_model_stem();
  ModelType type = resolve_model_type(configured_id, request.model_id);
  logger()->info("LLM sidecar using model file: {}, configured_id: {}, resolved_type: {}",
                 server_->config().model_path.filename().string(), opt_text(current_model_id_),
                 display_name(type));
  GenerationParams params = resolve_params(type, request);
  if (!cancel_flag) cancel_flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(*open_cancels_mutex_);
    std::erase_if(*open_cancels_, [](const auto& w) { return w.expired(); });
    open_cancels_->push_back(cancel_flag);
  }
  auto foreground = std::make_shared<ForegroundGuard>(gate_->foreground());
  auto stream_guard =
      std::make_shared<StreamGuard>(active_streams_, std::move(held_handle), [idle = streams_idle_] {
        { std::lock_guard lock(idle->mutex); }
        idle->cv.notify_all();
      });
  core::Runtime& runtime = deps_.runtime != nullptr ? *deps_.runtime : fallback_runtime();
  core::Clock& clock = *clock_;
  auto poll = deps_.cancel_poll;
  auto sender_ptr = std::make_shared<StreamSender>(std::move(sender));
  runtime.spawn_blocking(
      [&runtime, &clock, poll, engine = http_, req = request, type, params, cancel_flag, foreground,
       stream_guard, sender_ptr]() mutable {
        RequestAbort abort;
        auto generation = runtime.spawn_blocking(
            [&] { return engine.process_text_streaming(req, type, params, *sender_ptr, abort); },
            "llm-generation");
        std::expected<void, LlmError> result;
        while (true) {
          auto r = generation.wait_for(clock, poll);
          if (r) {
            result = std::move(*r);
            break;
          }
          if (r.error().kind != core::TaskError::Kind::TimedOut) {
            result = std::unexpected(LlmError{LlmError::Kind::GenerationFailed, r.error().message});
            break;
          }
          if (cancel_flag->load()) {
            abort.abort();
            (void)generation.wait();  // the request was cut; this returns promptly
            result = std::unexpected(LlmError::cancelled());
            break;
          }
        }
        if (!result && !cancel_flag->load()) {
          logger()->error("HTTP generation failed: {}", result.error().display());
          // The reader must see a failure, not an ordinary end: a half-written clean-up must never
          // pass for a complete one.
          sender_ptr->send(StreamEvent::error(result.error().display()));
        }
        sender_ptr->close();
        foreground.reset();
        stream_guard.reset();
      },
      "llm-stream");
  return std::move(receiver);
}

bool LlamaCppSidecarOrchestrator::wait_for_streams_idle(core::Clock::time_point deadline) const {
  std::unique_lock lock(streams_idle_->mutex);
  return clock_->wait_until(lock, streams_idle_->cv, deadline, [&] { return active_streams_->load() == 0; });
}

bool LlamaCppSidecarOrchestrator::supports_slot_id(std::int32_t slot) {
  if (slot < 0 || !models_available_) return false;
  if (auto ready = ensure_server_ready(); !ready) {
    logger()->warn("Unable to verify LLM sidecar slot support: {} (slot_id={})", ready.error().display(),
                   slot);
    return false;
  }
  auto res = http_.get("/props", std::chrono::milliseconds(500));
  std::string error;
  if (!res) {
    error = res.error().display();
  } else if (res->first < 200 || res->first > 299) {
    error = "Props check failed: " + std::to_string(res->first);
  } else {
    auto body = core::parse_json(res->second);
    if (!body || !body->is_object()) {
      error = "unreadable /props body";
    } else if (!body->contains("total_slots") || !(*body)["total_slots"].is_number_unsigned()) {
      logger()->warn("LLM sidecar /props did not report total_slots; disabling dedicated slot (slot_id={})",
                     slot);
      return false;
    } else {
      auto total = (*body)["total_slots"].get<std::uint64_t>();
      bool supported = static_cast<std::uint64_t>(slot) < total;
      logger()->info("LLM sidecar slot capability (slot_id={}, total_slots={}, supported={})", slot, total,
                     supported);
      return supported;
    }
  }
  logger()->warn("Failed to read LLM sidecar /props: {} (slot_id={})", error, slot);
  return false;
}

std::expected<PrefillOutcome, LlmError> LlamaCppSidecarOrchestrator::prefill_prompt_cache(
    const LlmRequest& request, std::uint32_t slot) {
  auto guard = gate_->foreground();
  if (request.mode == RewriteMode::None || !models_available_) return PrefillOutcome{};
  if (request.model_id &&
      (!current_model_id_ || *current_model_id_ != *request.model_id || configured_draft_model_id())) {
    const std::string& model = *request.model_id;
    logger()->info("Switching LLM model from {} to '{}' (draft=None) for prefill",
                   opt_text(current_model_id_), model);
    if (auto r = select_model_with_draft(model, std::nullopt); !r) {
      logger()->warn("Failed to switch to requested LLM model '{}' (draft=None) for prefill: {}", model,
                     r.error().message);
    }
  }
  if (!server_->is_running()) {
    logger()->warn("Server not running, starting it...");
    if (auto r = server_->start(); !r) return std::unexpected(LlmError::server(r.error().message));
  }
  if (auto ready = ensure_server_ready(); !ready) return std::unexpected(ready.error());
  ModelType type = resolve_model_type(configured_model_stem(), request.model_id);
  logger()->info("LLM sidecar prefill using model file: {}, configured_id: {}, resolved_type: {}",
                 server_->config().model_path.filename().string(), opt_text(current_model_id_),
                 display_name(type));
  return http_.prefill_prompt_cache(request, slot, type, false);
}

}  // namespace tivro::llm
