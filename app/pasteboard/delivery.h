#pragma once
// How a paste is delivered to a resolved target: the application's Paste menu item or a Command-V
// keystroke, with or without snapshot verification; the keystroke attempts with the configured delay
// and retries; and the circuit breaker that suspends automatic paste into an unresponsive process.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/pasteboard/error.h"
#include "app/pasteboard/settings.h"
#include "core/clock.h"

namespace tivro::pasteboard {

enum class MacosPasteDelivery { MenuPaste, VerifiedKeystroke, UnverifiedKeystroke };
enum class FocusedBeforeStatus { NoCapture, Captured, CaptureFailed };

struct PasteTarget {
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
};

bool target_pid_is_frontmost(std::optional<std::int32_t> target_pid,
                             std::optional<std::int32_t> frontmost_pid);
MacosPasteDelivery plan_macos_paste_delivery(const PasteTarget& target, bool target_pid_known,
                                             bool target_is_frontmost, FocusedBeforeStatus focused_before);
bool plan_autopaste_attempts(const PasteTarget& target, std::optional<std::int32_t> target_pid,
                             std::optional<std::int32_t> frontmost_pid);

// The Command-V sequences the attempt loop chooses from; each returns nothing or its error.
struct PasteSequences {
  std::function<std::expected<void, PasteError>(std::int32_t pid)> fast_to_pid;
  std::function<std::expected<void, PasteError>(std::int32_t pid)> robust_to_pid;
  std::function<std::expected<void, PasteError>(std::int32_t pid)> robust_hid_to_pid;
  std::function<std::expected<void, PasteError>()> global;
};

// Waits the paste delay, then sends Command-V up to `retry_count` times. The extra HID-source send
// after a retry delay ends the loop when it succeeds: running another attempt after a paste that
// went out would insert the text twice.
[[nodiscard]] std::expected<void, PasteError> run_autopaste_with_retries(
    std::optional<std::int32_t> target_pid, const PasteSettings& settings, bool fast_first,
    const PasteSequences& sequences, core::Clock& clock);

// Process ids into which automatic paste is suspended until an instant.
class PasteTargetCircuits {
 public:
  static constexpr std::chrono::seconds kCooldown{300};

  explicit PasteTargetCircuits(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {}

  // Opens the circuit for `pid` for the cooldown unless an open one exists; true when it opened.
  bool open(std::int32_t pid);
  // True while the pid's circuit is open; an expired entry is removed.
  bool is_open(std::optional<std::int32_t> pid);

 private:
  std::shared_ptr<core::Clock> clock_;
  std::mutex mutex_;
  std::map<std::int32_t, core::Clock::time_point> until_;
};

}  // namespace tivro::pasteboard
