#pragma once
// The focused control read before the paste, in the background within a small time budget, so that
// verification can compare before and after without delaying the paste.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pasteboard/delivery.h"
#include "app/pasteboard/verification.h"
#include "core/runtime.h"

namespace tivro::pasteboard {

struct FocusedBeforeCapture {
  std::optional<FocusedControlSnapshot> snapshot;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t attempts = 0;
  std::uint64_t budget_ms = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> app_name;
};

inline constexpr std::uint64_t kCaptureBudgetUnreliableMs = 120;
inline constexpr std::uint64_t kCaptureBudgetMs = 200;

// Runs the capture task on the runtime: up to 3 reads 40 ms apart, each cut off after 120 ms or the
// time left; reads run on the blocking pool.
core::Task<FocusedBeforeCapture> spawn_focused_before_capture(core::Runtime& runtime, SnapshotReader read,
                                                              std::optional<std::string> bundle_id,
                                                              std::optional<std::string> app_name);

// The paste run's slot and task handle for the capture.
struct FocusedBeforeState {
  std::optional<FocusedControlSnapshot> snapshot;
  std::optional<core::Task<FocusedBeforeCapture>> task;
  std::optional<std::string> started_for_bundle;
};

FocusedBeforeStatus resolve_focused_before_snapshot(FocusedBeforeState& state, core::Clock& clock,
                                                    bool verbose_logs = false);

}  // namespace tivro::pasteboard
