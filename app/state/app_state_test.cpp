#include "app/state/app_state.h"

#include <gtest/gtest.h>

#include "app/platform/sim_app_host.h"
#include "core/sim_clock.h"
#include "tests/support/log_capture.h"

namespace tivro {
namespace {

TEST(AppStateTest, FreshStateHasItsDefaults) {
  AppState s(std::make_shared<core::SimClock>());
  EXPECT_EQ(clone_mutex_value(s.asr.current_model), "whisper-large-v3-turbo-q5");
  EXPECT_EQ(clone_mutex_value(s.asr.current_profile), "auto");
  EXPECT_EQ(clone_mutex_value(s.asr.current_quality), "balanced");
  EXPECT_EQ(clone_mutex_value(s.llm.current_llm_mode), "none");
  EXPECT_FALSE(clone_mutex_value(s.llm.current_llm_enabled));
  EXPECT_TRUE(clone_mutex_value(s.llm.auto_mode_enabled));
  EXPECT_EQ(clone_mutex_value(s.llm.current_translate_target), "en");
  EXPECT_TRUE(clone_mutex_value(s.asr.selected_languages).empty());
  EXPECT_EQ(clone_mutex_value(s.assistant.professional_notes_workspace), "none");
  for (const auto& counter :
       {s.session.recording_session_id, s.session.recording_session_counter,
        s.session.recording_terminal_session, s.session.session_cancel_marker,
        s.session.last_cancelled_session, s.session.previous_cancelled_session,
        s.session.ask_bar_dictation_session, s.llm.local_note_work, s.llm.llm_slot0_epoch}) {
    EXPECT_EQ(counter->load(), 0u);
  }
  EXPECT_TRUE(s.capture.native_cues_enabled->load());
  EXPECT_TRUE(s.assistant.assistant_panel_enabled->load());
  EXPECT_FALSE(s.services.shutting_down->load());
  EXPECT_EQ(s.asr.asr_activity.lock()->idle_threshold_secs, 900u);
  EXPECT_FALSE(s.resolve_app_handle().has_value());
  EXPECT_EQ(s.services.preferences_file_lock, preferences_file_lock());
  EXPECT_TRUE(s.capture_contention().idle());
}

TEST(AppStateTest, PoisonedCellIsTakenOverOnceWithAWarning) {
  testing::LogCapture logs;
  AppState s(std::make_shared<core::SimClock>());
  try {
    auto g = s.asr.current_model.lock();
    *g = "kept-model";
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(clone_mutex_value(s.asr.current_model), "kept-model");
  EXPECT_EQ(clone_mutex_value(s.asr.current_model), "kept-model");
  EXPECT_EQ(logs.count("Mutex 'current_model' was poisoned; using preserved value and clearing poison"), 1u);

  // A task's clone of a cell shares its value and names the same member.
  const auto clone = s.llm.current_llm_mode;
  clone.poison_for_tests();
  EXPECT_EQ(clone_mutex_value(clone), "none");
  EXPECT_EQ(logs.count("Mutex 'current_llm_mode' was poisoned; using preserved value and clearing poison"),
            1u);
}

TEST(AppStateTest, HidManagerFailureStillBuildsTheState) {
  testing::LogCapture logs;
  AppStateServices services;
  services.create_hid_keyboard_manager =
      []() -> std::expected<std::shared_ptr<hotkey::HIDKeyboardManager>, hotkey::HotkeyError> {
    return core::fail(hotkey::HotkeyErrorKind::SourceFailed, "Failed to create IOHIDManager");
  };
  AppState s(std::make_shared<core::SimClock>(), services);
  EXPECT_EQ(*s.hotkey.hid_keyboard_manager.lock(), nullptr);
  EXPECT_TRUE(logs.contains("Creating HID Keyboard Manager for Fn/Globe key detection"));
  EXPECT_TRUE(
      logs.contains("Failed to create HID keyboard manager: Failed to create IOHIDManager. Fn key detection "
                    "will not be available."));
}

TEST(AppStateTest, AppHandleResolvesOnceStoredAndNotWhilePoisoned) {
  AppState s(std::make_shared<core::SimClock>());
  auto host = platform::SimAppHost::create();
  s.services.app_handle.set(host->handle());
  ASSERT_TRUE(s.resolve_app_handle().has_value());
  EXPECT_EQ(s.resolve_app_handle()->host(), host);
  s.services.app_handle.poison_for_tests();
  EXPECT_FALSE(s.resolve_app_handle().has_value());
}

}  // namespace
}  // namespace tivro
