#pragma once
// The application state's cells of speech recognition: the chosen model and languages, the engines
// and decoders, the live preview and the model catalog. Each is its own cell (see state_cell.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/base/state_cell.h"
#include "app/base/task_handle.h"
#include "core/clock.h"
#include "core/json.h"

namespace tivro::whisper {
class WhisperCppEngine;
class ModelLoader;
}  // namespace tivro::whisper
namespace tivro::models {
class CatalogLoader;
class DownloadManager;
}  // namespace tivro::models

namespace tivro::asr {

class AsrStreamingDecoder;
class EngineRegistry;
class MemoryMonitor;

struct PreviewActivityState {
  std::optional<core::Clock::time_point> last_active;
  float level = 0.0f;
};

struct AsrActivity {
  core::Clock::time_point last_activity;
  std::uint64_t idle_threshold_secs = 900;
  std::uint32_t counter = 0;
};

struct RecognitionCells {
  // Recognition counts as last used at `now`, the construction of the state.
  explicit RecognitionCells(core::Clock::time_point now)
      : asr_activity("asr_activity", AsrActivity{now, 900, 0}) {}

  LockCell<std::string> current_profile{"current_profile", "auto"};
  LockCell<std::string> current_model{"current_model", "whisper-large-v3-turbo-q5"};
  LockCell<std::string> current_quality{"current_quality", "balanced"};
  LockCell<std::vector<std::string>> selected_languages{"selected_languages"};
  LockCell<std::shared_ptr<whisper::WhisperCppEngine>> whisper_fallback_engine{"whisper_fallback_engine"};
  LockCell<std::shared_ptr<AsrStreamingDecoder>> preview_streaming_decoder{"preview_streaming_decoder"};
  LockCell<PreviewActivityState> preview_activity{"preview_activity"};
  SharedFlag live_preview_enabled = make_flag(false);
  LockCell<std::optional<std::string>> live_preview_text{"live_preview_text"};
  LockCell<std::optional<std::string>> live_preview_pending_text{"live_preview_pending_text"};
  LockCell<std::optional<std::string>> live_preview_language{"live_preview_language"};
  LockCell<std::optional<TaskHandle>> streaming_preview_task{"streaming_preview_task"};
  LockCell<std::optional<std::stop_source>> streaming_preview_cancel{"streaming_preview_cancel"};
  SharedFlag asr_pipeline_active = make_flag(false);
  LockCell<std::shared_ptr<AsrStreamingDecoder>> asr_streaming_decoder{"asr_streaming_decoder"};
  LockCell<std::optional<core::Json>> local_asr_log_metadata{"local_asr_log_metadata"};
  LockCell<std::shared_ptr<EngineRegistry>> engine_registry{"engine_registry"};
  LockCell<std::shared_ptr<MemoryMonitor>> memory_monitor{"memory_monitor"};
  LockCell<AsrActivity> asr_activity;
  SharedFlag asr_idle_watchdog_running = make_flag(false);
  SharedFlag speech_keepalive_started = make_flag(false);
  LockCell<std::shared_ptr<models::CatalogLoader>> catalog_loader{"catalog_loader"};
  LockCell<std::shared_ptr<models::DownloadManager>> download_manager{"download_manager"};
  LockCell<std::shared_ptr<whisper::ModelLoader>> model_loader{"model_loader"};
  LockCell<std::optional<std::string>> windows_local_asr_policy{"windows_local_asr_policy"};
  LockCell<std::optional<core::Json>> windows_local_asr_snapshot{"windows_local_asr_snapshot"};
};

}  // namespace tivro::asr
