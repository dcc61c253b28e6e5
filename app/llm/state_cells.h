#pragma once
// The application state's cells of the language model and the clean-up: the chosen mode and target,
// the session overrides, the local model facade and its slots. Each is its own cell (see
// state_cell.h). The facade is only pointed to here; its header is for the code that uses it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/base/state_cell.h"
#include "app/base/task_handle.h"
#include "core/json.h"

namespace tivro::light_cleanup {
class LightCleanupState;
}

namespace tivro::llm {

class SidecarLlmOrchestrator;

// The settings saved when a session override begins; restored afterwards.
struct SessionLlmDefaults {
  bool llm_enabled = false;
  std::string llm_mode;
  std::optional<std::string> translate_target;
  bool auto_mode_enabled = true;
};

struct SessionLocalLlmRoute {
  std::uint64_t session_id = 0;
  std::string model_id;
};

struct LanguageModelCells {
  LockCell<bool> current_llm_enabled{"current_llm_enabled", false};
  LockCell<std::string> current_llm_mode{"current_llm_mode", "none"};
  LockCell<std::optional<std::string>> current_translate_target{"current_translate_target",
                                                                std::string("en")};
  LockCell<std::optional<std::string>> session_llm_mode_override{"session_llm_mode_override"};
  LockCell<std::optional<std::string>> session_translate_target_override{"session_translate_target_override"};
  LockCell<std::optional<SessionLlmDefaults>> session_llm_defaults{"session_llm_defaults"};
  LockCell<std::optional<std::string>> current_local_llm_model{"current_local_llm_model"};
  LockCell<bool> auto_mode_enabled{"auto_mode_enabled", true};
  LockCell<std::optional<std::string>> current_destination{"current_destination"};
  // The local language-model facade; callers that must not queue behind a request only try it.
  LockCell<std::shared_ptr<SidecarLlmOrchestrator>> llm_orchestrator{"llm_orchestrator"};
  LockCell<std::optional<core::Json>> llm_prefill_snapshot{"llm_prefill_snapshot"};
  LockCell<std::optional<core::Json>> llm_standby_prefill_snapshot{"llm_standby_prefill_snapshot"};
  SharedCounter llm_slot0_epoch = make_counter();
  SharedCounter llm_slot0_reservations = make_counter();
  SharedCounter llm_agent_slot_epoch = make_counter();
  SharedCounter llm_agent_slot_reservations = make_counter();
  SharedFlag llm_prefill_in_flight = make_flag(false);
  SharedCounter local_note_work = make_counter();
  LockCell<std::optional<TaskHandle>> standby_prefill_task{"standby_prefill_task"};
  LockCell<std::optional<std::stop_source>> standby_prefill_cancel{"standby_prefill_cancel"};
  LockCell<std::optional<std::string>> last_llm_language{"last_llm_language"};
  LockCell<std::optional<std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>>>> llm_rewrite_cancel{
      "llm_rewrite_cancel"};
  LockCell<std::optional<SessionLocalLlmRoute>> session_local_llm_route{"session_local_llm_route"};
  LockCell<std::optional<core::Json>> calibration_activity{"calibration_activity"};
  LockCell<std::optional<core::Json>> pending_desired_llm_config{"pending_desired_llm_config"};
  LockCell<std::optional<core::Json>> slow_cleanup_stats{"slow_cleanup_stats"};
  LockCell<std::optional<core::Json>> slow_cleanup_overlay_snooze{"slow_cleanup_overlay_snooze"};
  std::shared_ptr<light_cleanup::LightCleanupState> light_cleanup_state;
  SharedFlag keep_my_wording_enabled = make_flag(false);
};

}  // namespace tivro::llm
