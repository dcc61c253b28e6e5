#pragma once
// The guard that keeps a stop's recorded audio until the stop has delivered or saved a transcript.
// A guard still armed when it is destroyed saves the audio to history for a later retry (or
// discards it when a cancel of the session is in flight), so no early exit of the stop can lose a
// recording.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tivro::commands::recording {

using SharedSamples = std::shared_ptr<const std::vector<float>>;

// How a rescued capture should be delivered when it is retried.
struct RescuedDeliveryPlan {
  std::string mode;
  bool llm_enabled = false;
  bool auto_mode_enabled = false;
  bool operator==(const RescuedDeliveryPlan&) const = default;
};

// The plan stored with a rescued capture; a transcript-only stop gets the mode "none".
RescuedDeliveryPlan rescued_delivery_plan(bool llm_enabled, const std::string& llm_mode,
                                          bool auto_mode_enabled, bool transcript_only);

// Sets a boolean flag inside an application-context JSON object (a non-object becomes an object).
std::string mark_app_context_flag(const std::string& app_context_json, const std::string& flag);

struct RescuedCapture {
  uint64_t session_id = 0;
  SharedSamples samples;
  RescuedDeliveryPlan plan;
  std::string app_context_json;
  std::string quality;
  std::optional<std::string> raw_text;
  std::string reason = "transcription_failed";
};

// Where rescued captures go (the history store of the recording's account).
class RescueSink {
 public:
  virtual ~RescueSink() = default;
  virtual void save_rescued_capture(RescuedCapture capture) = 0;
  // True while a cancel of the session is being processed: its audio is discarded, not rescued.
  virtual bool session_cancel_in_flight(uint64_t session_id) = 0;
};

class CaptureRescue {
 public:
  // Armed when the recording has its dictation work (a sink) and at least one sample.
  CaptureRescue(std::shared_ptr<RescueSink> sink, RescuedCapture capture);
  CaptureRescue(CaptureRescue&&) noexcept;
  CaptureRescue& operator=(CaptureRescue&&) = delete;
  CaptureRescue(const CaptureRescue&) = delete;
  CaptureRescue& operator=(const CaptureRescue&) = delete;
  ~CaptureRescue();

  bool armed() const;

  // After recognition: with no transcript text and at least 10 s of audio, saves the audio (with the
  // raw text) and returns 0; otherwise lets the audio go and returns the bytes released.
  std::size_t settle(bool transcript_has_text, std::optional<std::string> raw_text);

  // The stop delivered or saved a transcript: the guard lets the audio go.
  void release();

  // Saves now (or discards during a cancel) and disarms.
  void fire(std::optional<std::string> raw_text = std::nullopt);

  // A transcription-only protocol mismatch: the saved audio must not be retried in the cloud.
  void set_cloud_retry_settled();

  std::string rescued_context() const;

 private:
  std::shared_ptr<RescueSink> sink_;
  mutable std::mutex mu_;
  std::optional<RescuedCapture> capture_;
  bool cloud_retry_settled_ = false;
};

}  // namespace tivro::commands::recording
