#pragma once
// The application state's cells of a dictation's start: the route and session marks it sets, the
// capture preparation and the running dictation's capture reservation. Each is its own cell (see
// state_cell.h).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/base/state_cell.h"
#include "app/state/capture_jobs.h"

namespace tivro {

struct DictationStartCells {
  // The onboarding internal draft: the onboarding flow arms it and marks the draft; the start of that
  // recording records its session id and disarms.
  SharedFlag internal_draft_armed = make_flag(false);
  SharedFlag internal_draft = make_flag(false);
  SharedCounter internal_draft_session = make_counter();
  // The recognition biasing prompt prepared for one session (session id, prompt); every start clears
  // it so nothing of an earlier session is taken for the new one.
  LockCell<std::optional<std::pair<std::uint64_t, std::string>>> asr_prompt_biasing{"asr_prompt_biasing"};
  // The automatic profile mixes languages with Japanese, Chinese or Korean: recognition must not
  // settle on one of them too early.
  SharedFlag multilingual_safety = make_flag(false);
  // Raised by cancel paths and the backlog watchdog while the capture is starting; every start resets
  // it and hands it to the capture, which gives up its start when it is raised.
  SharedFlag capture_startup_cancel = make_flag(false);
  // Whether the recording began with the start cue; none before the first start.
  LockCell<std::optional<bool>> recording_start_cue_mark{"recording_start_cue_mark"};
  // The preview decoder runs for the current recording (false from the start until decided).
  SharedFlag preview_active = make_flag(false);
  // The clean-up translates into English; a dictation start always sets it back to false.
  SharedFlag translate_to_english = make_flag(false);
  // The running dictation's capture reservation: parked here by the start entry of the recording
  // commands and taken out when the dictation ends (stop, cancel or a failed stop's teardown), which
  // frees the capture slot for the next one.
  LockCell<std::optional<capture_jobs::WorkLease>> active_capture_lease{"active_capture_lease"};
};

}  // namespace tivro
