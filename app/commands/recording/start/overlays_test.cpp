#include "app/commands/recording/start/overlays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tivro::commands::recording {
namespace {

// Records every window operation in order.
class FakeWindows final : public StartOverlayWindows {
 public:
  std::vector<std::string> calls;
  bool notch = false;
  bool main_window = true;
  MainThreadResult show_result = std::expected<void, RecordingError>{};
  MainThreadResult hide_result = std::expected<void, RecordingError>{};
  std::expected<void, RecordingError> notch_result;

  std::expected<void, RecordingError> hide_mode_picker_overlay() override {
    calls.emplace_back("hide mode picker");
    return core::fail(RecordingErrorKind::Interface, "no window");
  }
  std::expected<void, RecordingError> hide_assistant_panel_overlay() override {
    calls.emplace_back("hide assistant panel");
    return {};
  }
  void close_assistant_panel_state() override { calls.emplace_back("close assistant panel state"); }
  void hide_cleanup_slow_overlay() override { calls.emplace_back("hide clean-up-slow"); }
  MainThreadResult show_floating_recorder() override {
    calls.emplace_back("show floating recorder");
    return show_result;
  }
  MainThreadResult hide_floating_recorder() override {
    calls.emplace_back("hide floating recorder");
    return hide_result;
  }
  bool main_window_exists() override { return main_window; }
  void show_and_focus_main_window() override { calls.emplace_back("show and focus main"); }
  bool native_notch_enabled() override { return notch; }
  std::expected<void, RecordingError> show_native_notch() override {
    calls.emplace_back("show notch");
    return notch_result;
  }
  void hide_notch_mode_picker() override { calls.emplace_back("hide notch mode picker"); }
  void hide_notch() override { calls.emplace_back("hide notch"); }
};

using Calls = std::vector<std::string>;

TEST(StartOverlays, PrestartOverlaysKeepTheAssistantPanelOnlyWhenAsked) {
  FakeWindows w;
  hide_prestart_overlays(w, true);
  EXPECT_EQ(w.calls, (Calls{"hide mode picker", "hide clean-up-slow"})) << "a failed hide goes on";
  w.calls.clear();
  hide_prestart_overlays(w, false);
  EXPECT_EQ(w.calls, (Calls{"hide mode picker", "hide assistant panel", "close assistant panel state",
                            "hide clean-up-slow"}));
}

TEST(StartOverlays, FloatingRecorderFallsBackToTheMainWindow) {
  struct Case {
    const char* name;
    MainThreadResult show;
    bool main_window;
    Calls want;
  };
  const Case cases[] = {
      {"shown", std::expected<void, RecordingError>{}, true, {"show floating recorder"}},
      {"the main thread did not answer",
       core::fail(RecordingErrorKind::Interface, "timed out"),
       true,
       {"show floating recorder", "show and focus main"}},
      {"the window failed",
       std::expected<void, RecordingError>(core::fail(RecordingErrorKind::Interface, "no window")),
       true,
       {"show floating recorder", "show and focus main"}},
      {"no main window either",
       core::fail(RecordingErrorKind::Interface, "timed out"),
       false,
       {"show floating recorder"}},
  };
  for (const auto& c : cases) {
    FakeWindows w;
    w.show_result = c.show;
    w.main_window = c.main_window;
    prime_legacy_floating_recorder(w);
    EXPECT_EQ(w.calls, c.want) << c.name;
  }
}

TEST(StartOverlays, ProfessionalNoteHudWithAndWithoutTheNotch) {
  FakeWindows notch;
  notch.notch = true;
  hide_professional_note_recording_hud(notch);
  EXPECT_EQ(notch.calls, (Calls{"hide notch mode picker", "hide notch"}))
      << "the floating recorder is untouched";

  FakeWindows plain;
  plain.hide_result = core::fail(RecordingErrorKind::Interface, "timed out");
  hide_professional_note_recording_hud(plain);
  EXPECT_EQ(plain.calls, Calls{"hide floating recorder"}) << "its failure is only logged";
}

TEST(StartOverlays, RecordingOverlayFirstFittingChoice) {
  struct Case {
    const char* name;
    RecordingOverlayInputs in;
    bool notch;
    std::expected<void, RecordingError> notch_result;
    RecordingOverlay want;
    Calls calls;
  };
  const Case cases[] = {
      {"onboarding draft shows nothing", {true, true, true}, true, {}, RecordingOverlay::None, {}},
      {"professional note hides the HUD",
       {false, true, true},
       false,
       {},
       RecordingOverlay::ProfessionalNoteHudHidden,
       {"hide floating recorder"}},
      {"panel visible, notch on",
       {false, false, true},
       true,
       {},
       RecordingOverlay::NotchBesidePanel,
       {"show notch"}},
      {"panel visible, no notch: no floating recorder",
       {false, false, true},
       false,
       {},
       RecordingOverlay::NotchBesidePanel,
       {}},
      {"notch", {}, true, {}, RecordingOverlay::Notch, {"show notch"}},
      {"notch failing stays the notch",
       {},
       true,
       core::fail(RecordingErrorKind::Interface, "no screen"),
       RecordingOverlay::Notch,
       {"show notch"}},
      {"floating recorder", {}, false, {}, RecordingOverlay::FloatingRecorder, {"show floating recorder"}},
  };
  for (const auto& c : cases) {
    FakeWindows w;
    w.notch = c.notch;
    w.notch_result = c.notch_result;
    EXPECT_EQ(show_recording_overlay(w, c.in), c.want) << c.name;
    EXPECT_EQ(w.calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace tivro::commands::recording
