#include "app/commands/recording/capture_rescue.h"

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace tivro::commands::recording {

namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");
constexpr std::size_t kRescueMinSamples = 10 * 16000;
}  // namespace

RescuedDeliveryPlan rescued_delivery_plan(bool llm_enabled, const std::string& llm_mode,
                                          bool auto_mode_enabled, bool transcript_only) {
  return {transcript_only ? std::string("none") : llm_mode, llm_enabled, auto_mode_enabled};
}

std::string mark_app_context_flag(const std::string& app_context_json, const std::string& flag) {
  nlohmann::json j = nlohmann::json::parse(app_context_json, nullptr, false);
  if (!j.is_object()) j = nlohmann::json::object();
  j[flag] = true;
  return j.dump();
}

CaptureRescue::CaptureRescue(std::shared_ptr<RescueSink> sink, RescuedCapture capture)
    : sink_(std::move(sink)) {
  if (sink_ && capture.samples && !capture.samples->empty()) capture_ = std::move(capture);
}

CaptureRescue::CaptureRescue(CaptureRescue&& other) noexcept : sink_(std::move(other.sink_)) {
  std::lock_guard lock(other.mu_);
  capture_ = std::move(other.capture_);
  other.capture_.reset();
  cloud_retry_settled_ = other.cloud_retry_settled_;
}

CaptureRescue::~CaptureRescue() {
  if (armed()) {
    logger()->warn("Stop finished without delivering a transcript; saving the audio to History for retry");
    fire();
  }
}

bool CaptureRescue::armed() const {
  std::lock_guard lock(mu_);
  return capture_.has_value();
}

std::size_t CaptureRescue::settle(bool transcript_has_text, std::optional<std::string> raw_text) {
  std::optional<RescuedCapture> held;
  {
    std::lock_guard lock(mu_);
    if (!capture_) return 0;
    if (!transcript_has_text && capture_->samples->size() >= kRescueMinSamples) {
      // Keep it for fire() below.
    } else {
      held = std::move(capture_);
      capture_.reset();
    }
  }
  if (!held) {
    fire(std::move(raw_text));
    return 0;
  }
  return held->samples->size() * sizeof(float);
}

void CaptureRescue::release() {
  std::lock_guard lock(mu_);
  capture_.reset();
}

void CaptureRescue::fire(std::optional<std::string> raw_text) {
  std::optional<RescuedCapture> capture;
  bool settled = false;
  {
    std::lock_guard lock(mu_);
    capture = std::move(capture_);
    capture_.reset();
    settled = cloud_retry_settled_;
  }
  if (!capture || !sink_) return;
  if (sink_->session_cancel_in_flight(capture->session_id)) return;
  if (raw_text) capture->raw_text = std::move(raw_text);
  if (settled)
    capture->app_context_json = mark_app_context_flag(capture->app_context_json, "cloud_retry_settled");
  sink_->save_rescued_capture(std::move(*capture));
}

void CaptureRescue::set_cloud_retry_settled() {
  std::lock_guard lock(mu_);
  cloud_retry_settled_ = true;
}

std::string CaptureRescue::rescued_context() const {
  std::lock_guard lock(mu_);
  if (!capture_) return "{}";
  return cloud_retry_settled_ ? mark_app_context_flag(capture_->app_context_json, "cloud_retry_settled")
                              : capture_->app_context_json;
}

}  // namespace tivro::commands::recording
