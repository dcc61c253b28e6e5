// Admission, readiness, idle handling and context resizing of the local clean-up server.

#include <fmt/format.h>

#include <algorithm>

#include "app/llm/context_sizing.h"
#include "app/llm/sidecar_orchestrator.h"
#include "core/log.h"

namespace tivro::llm {

namespace {
TIVRO_DEFINE_LOGGER("tivro::llm::sidecar_orchestrator");
constexpr auto kWindowLength = std::chrono::seconds(60);
constexpr std::uint32_t kWindowLimit = 30;
}  // namespace

std::expected<void, LlmError> LlamaCppSidecarOrchestrator::begin_request() {
  auto now = clock_->now();
  last_activity_ = now;
  if (now >= window_start_ && now - window_start_ >= kWindowLength) {
    window_start_ = now;
    window_count_ = 0;
  }
  if (window_count_ < kWindowLimit) {
    ++window_count_;
    if (in_flight_ < UINT32_MAX) ++in_flight_;
    return {};
  }
  logger()->warn("LLM sidecar request throttled by quota");
  return std::unexpected(LlmError::server("LLM sidecar is busy, please try again in a moment"));
}

void LlamaCppSidecarOrchestrator::end_request() {
  if (in_flight_ > 0) --in_flight_;
  last_activity_ = clock_->now();
}

bool LlamaCppSidecarOrchestrator::is_recently_active() const {
  return clock_->now() - last_activity_ < keepalive_;
}

void LlamaCppSidecarOrchestrator::mark_recording_active() {
  gate_->preempt_for_recording();
  recording_active_ = true;
  last_activity_ = clock_->now();
}

void LlamaCppSidecarOrchestrator::mark_recording_inactive() {
  gate_->resume_after_recording();
  recording_active_ = false;
  last_activity_ = clock_->now();
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::ensure_stream_idle() const {
  if (active_streams_->load() != 0)
    return core::fail(OrchestratorErrorKind::Busy, "local_llm_request_in_flight");
  return {};
}

std::expected<void, LlmError> LlamaCppSidecarOrchestrator::ensure_server_ready() {
  if (http_.health_check(deps_.health_check_limit)) return {};
  if (!server_->is_running()) return std::unexpected(LlmError::server("LLM sidecar not running"));
  logger()->info("LLM sidecar running but not yet healthy; waiting up to {} for startup",
                 format_seconds(deps_.ready_grace));
  if (auto ready = server_->wait_until_ready(deps_.ready_grace); !ready) {
    return std::unexpected(LlmError::server("LLM sidecar not ready: " + ready.error().message));
  }
  auto again = http_.health_check(deps_.health_check_limit);
  if (!again) {
    return std::unexpected(
        LlmError::server("LLM sidecar unhealthy after startup grace: " + again.error().display()));
  }
  return {};
}

std::chrono::seconds LlamaCppSidecarOrchestrator::idle_poll_interval_for(std::chrono::nanoseconds keepalive) {
  if (keepalive == std::chrono::nanoseconds::zero()) return std::chrono::seconds(60);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(keepalive).count();
  return std::chrono::seconds(std::clamp<std::int64_t>(whole / 2, 5, 30));
}

void LlamaCppSidecarOrchestrator::enforce_idle_timeout() {
  if (keepalive_ == std::chrono::nanoseconds::zero() || recording_active_ || in_flight_ != 0 ||
      active_streams_->load() != 0 || !server_->is_running()) {
    return;
  }
  if (clock_->now() - last_activity_ < keepalive_) return;
  std::uint32_t current = server_->config().ctx_size;
  if (current <= kBaselineContext) return;
  logger()->info("LLM sidecar idle for {}; shrinking context {} -> {} to reclaim memory",
                 format_seconds(keepalive_), current, kBaselineContext);
  if (auto r = resize_context_internal(kBaselineContext, true); !r) {
    logger()->warn("Failed to shrink idle LLM context to baseline: {}", r.error().display());
  }
}

std::expected<void, LlmError> LlamaCppSidecarOrchestrator::resize_context(std::uint32_t desired) {
  return resize_context_internal(desired, false);
}

std::expected<void, LlmError> LlamaCppSidecarOrchestrator::resize_context_internal(std::uint32_t desired,
                                                                                   bool allow_shrink) {
  auto guard = gate_->foreground();
  std::uint32_t target = std::clamp(desired, kMinContext, kMaxContext);
  std::uint32_t current = server_->config().ctx_size;
  if (target == current) return {};
  if (target < current && !allow_shrink) return {};
  if (allow_shrink && recording_active_) return {};
  if (in_flight_ > 0 || active_streams_->load() > 0) {
    logger()->debug(
        "Skipping LLM context resize while request is active (current={}, desired={}, allow_shrink={})",
        current, target, allow_shrink);
    return {};
  }
  ServerConfig next = server_->config();
  next.ctx_size = target;
  if (auto r = server_->update_config(next); !r) {
    return std::unexpected(LlmError::server("context resize failed: " + r.error().message));
  }
  last_activity_ = clock_->now();
  logger()->info("LLM sidecar context resized {} -> {} (allow_shrink={})", current, target, allow_shrink);
  return {};
}

}  // namespace tivro::llm
