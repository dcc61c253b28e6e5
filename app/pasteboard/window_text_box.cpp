#include "app/pasteboard/window_text_box.h"

#include "app/base/sanitization.h"
#include "app/pasteboard/text_focus.h"
#include "core/enum_text.h"
#include "core/log.h"

namespace tivro::pasteboard {
namespace {

TIVRO_DEFINE_LOGGER("tivro::pasteboard");

}  // namespace

const char* text_box_focus_outcome_name(TextBoxFocusOutcome outcome) {
  static constexpr auto kTexts = core::make_enum_texts<TextBoxFocusOutcome>(
      "TextBoxFocusOutcome", "UserSwitchedApp", "UserMovedFocus", "Refused", "Unconfirmed", "Confirmed");
  return kTexts.text(outcome).data();
}

bool target_still_frontmost(platform::Workspace& workspace, std::int32_t pid) {
  auto front = workspace.frontmost_application();
  return front && !front->bundle_id.empty() && front->pid == pid;
}

TextBoxTargeting focus_window_text_box(core::Runtime& runtime, platform::Accessibility& ax,
                                       platform::Workspace& workspace, std::optional<std::int32_t> pid,
                                       const std::optional<std::string>& bundle_id) {
  if (!pid || *pid <= 0) return TextBoxTargeting::NotAttempted;
  if (!target_still_frontmost(workspace, *pid)) return TextBoxTargeting::NotAttempted;
  auto& clock = runtime.clock();
  auto start = clock.now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  };
  const auto bundle = bundle_id ? utils::sanitization::hash_identifier(*bundle_id) : std::string("none");
  auto still_front = [&] {
    return target_still_frontmost(workspace, *pid) ? TextBoxTargeting::Proceed : TextBoxTargeting::TargetLost;
  };

  auto search = runtime.spawn_blocking(
      [&ax, p = *pid, bundle_id] { return text_focus::find_window_text_box(ax, p, bundle_id); },
      "find_window_text_box");
  auto found = search.wait_for(clock, kTextBoxSearchLimit);
  if (!found) {
    logger()->info("Paste target: window search did not finish; pasting as is bundle={} elapsed_ms={}",
                   bundle, elapsed());
    return still_front();
  }
  if (std::holds_alternative<text_focus::SearchNotNeeded>(*found)) return TextBoxTargeting::NotAttempted;
  if (auto* none = std::get_if<text_focus::NoSingleTextBox>(&*found)) {
    logger()->info(
        "Paste target: no single text box in the window; pasting as is bundle={} candidates={} complete={} "
        "visited={} elapsed_ms={}",
        bundle, none->candidates, none->complete, none->visited, elapsed());
    return still_front();
  }
  auto box = std::get<text_focus::WindowTextBox>(*found);
  auto move = runtime.spawn_blocking(
      [&workspace, &clock, box, p = *pid] {
        if (!target_still_frontmost(workspace, p)) return TextBoxFocusOutcome::UserSwitchedApp;
        if (!box.focus_unchanged()) return TextBoxFocusOutcome::UserMovedFocus;
        if (!box.focus()) return TextBoxFocusOutcome::Refused;
        for (int check = 0; check < kFocusChecks; ++check) {
          if (box.has_focus())
            return target_still_frontmost(workspace, p) ? TextBoxFocusOutcome::Confirmed
                                                        : TextBoxFocusOutcome::UserSwitchedApp;
          clock.sleep_for(kFocusCheckInterval);
        }
        return TextBoxFocusOutcome::Unconfirmed;
      },
      "focus_window_text_box");
  auto outcome = move.wait_until(clock, core::Clock::time_point::max());
  logger()->info("Paste target: moved focus to the window's text box bundle={} outcome={} elapsed_ms={}",
                 bundle, outcome ? text_box_focus_outcome_name(*outcome) : "", elapsed());
  return outcome && *outcome == TextBoxFocusOutcome::UserSwitchedApp ? TextBoxTargeting::TargetLost
                                                                     : TextBoxTargeting::Proceed;
}

}  // namespace tivro::pasteboard
