#pragma once
// Every synthetic key event paste delivery sends: the Command-V sequences (robust, fast, guarded; at
// a tap or to one process), the release of held modifiers, Tab and Return presses, typing of text,
// and typing automation that types tags so the target's own completion popup accepts each one.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/pasteboard/error.h"
#include "app/pasteboard/paste_consumption.h"
#include "app/pasteboard/rich_payload.h"
#include "app/platform/input_synth.h"
#include "core/clock.h"

namespace tivro::pasteboard::autopaste {

using Result = std::expected<void, PasteError>;
using platform::EventSourceState;
using platform::TapLocation;

struct TypeWithTabsOptions {
  std::uint64_t pre_name_delay_ms = 120;
  std::uint64_t post_name_delay_ms = 350;
  std::uint64_t post_tab_settle_ms = 80;
  TagPattern pattern = TagPattern::File;
  bool skip_forced_space = false;
  bool return_fallback = false;
  bool retry_tab = false;
};

struct TagsTyped {
  std::size_t found = 0;
  std::size_t confirmed = 0;
  bool operator==(const TagsTyped&) const = default;
};

// The longest text one keyboard event carries: many applications cut an event's text at about 20
// UTF-16 units, so longer texts go out as several events.
inline constexpr std::size_t kMaxUnitsPerEvent = 20;

class Autopaste {
 public:
  Autopaste(platform::InputSynth& synth, core::Clock& clock, paste_consumption::PasteConsumption& consumption)
      : synth_(synth), clock_(clock), consumption_(consumption) {}

  [[nodiscard]] Result send_paste_keystroke();
  [[nodiscard]] Result send_paste_keystroke_hid();
  [[nodiscard]] Result send_paste_keystroke_to_pid(std::int32_t pid);
  [[nodiscard]] Result send_paste_keystroke_to_pid_hid(std::int32_t pid);
  [[nodiscard]] Result send_paste_keystroke_to_pid_fast(std::int32_t pid);
  [[nodiscard]] Result post_paste_sequence_at_tap(EventSourceState state, TapLocation tap, std::uint16_t key);
  [[nodiscard]] Result post_paste_sequence_to_pid(EventSourceState state, std::int32_t pid,
                                                  std::uint16_t key);
  [[nodiscard]] std::expected<bool, PasteError> send_guarded_paste_keystroke(
      const std::function<bool()>& still_valid);
  void release_command_key_globally();
  void release_modifier_keys();
  [[nodiscard]] Result press_tab_key();
  [[nodiscard]] Result press_return_key();
  [[nodiscard]] Result type_text_fast(std::string_view text);
  [[nodiscard]] Result type_text_by_keys(std::string_view text);
  [[nodiscard]] std::expected<TagsTyped, PasteError> simulate_type_with_tabs(
      std::string_view text, const TypeWithTabsOptions& options);

  // Key events that reached the system so far (every kind, each counted once).
  std::uint64_t events_posted() const { return events_posted_.load(); }

  [[nodiscard]] Result post_key_event(EventSourceState state, TapLocation tap, std::uint16_t key, bool down,
                                      bool with_command);
  [[nodiscard]] Result post_modifier_key_up(EventSourceState state, TapLocation tap, std::uint16_t key);
  [[nodiscard]] Result post_key_with_flags(std::uint16_t key, std::uint64_t flags, bool down);

 private:
  // One event at a tap or to a pid; `error` is the step's text when the event cannot be made.
  [[nodiscard]] Result post(const platform::KeyEvent& event, std::optional<TapLocation> tap,
                            std::optional<std::int32_t> pid, const char* error);
  [[nodiscard]] Result paste_sequence(EventSourceState state, std::optional<TapLocation> tap,
                                      std::optional<std::int32_t> pid, std::uint16_t key);
  void wait_ms(int ms) { clock_.sleep_for(std::chrono::milliseconds(ms)); }

  platform::InputSynth& synth_;
  core::Clock& clock_;
  paste_consumption::PasteConsumption& consumption_;
  std::atomic<std::uint64_t> events_posted_{0};
};

std::string prefix_for_tag(std::string_view tag);
// Whether typing automation types a space after a tag ending at `position`, and where it resumes.
std::pair<bool, std::size_t> next_spacing(std::string_view text, std::size_t position);

}  // namespace tivro::pasteboard::autopaste
