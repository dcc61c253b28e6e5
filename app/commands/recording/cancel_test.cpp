#include "app/commands/recording/cancel.h"

#include <gtest/gtest.h>

#include "app/audio/capture.h"
#include "app/base/hotkey_guards.h"
#include "app/commands/recording/hotkeys/stop_flow.h"
#include "app/platform/sim_audio_devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_doubles.h"

namespace tivro::commands::recording {
namespace {

using Strings = std::vector<std::string>;

class RecordingCancelServices final : public CancelServices {
 public:
  std::optional<std::string> streaming_decoder_error;
  bool rewrite_running = false;
  Strings calls;

  bool cancel_llm_rewrite(std::uint64_t id) override {
    calls.push_back("rewrite:" + std::to_string(id));
    return rewrite_running;
  }
  void clear_session_llm_override() override { calls.push_back("llm-override"); }
  void hide_recording_surfaces() override { calls.push_back("surfaces"); }
  void stop_background_work() override { calls.push_back("background"); }
  void release_models() override { calls.push_back("models"); }
  std::expected<void, RecordingError> unregister_escape_key() override {
    calls.push_back("escape");
    return {};
  }
  std::expected<void, RecordingError> stop_preview_decoder() override {
    calls.push_back("preview");
    return {};
  }
  std::expected<void, RecordingError> stop_system_audio() override {
    calls.push_back("system-audio");
    return core::fail(RecordingErrorKind::Capture, "no system audio tap");  // only logged
  }
  void abort_cloud_upload(std::uint64_t id) override { calls.push_back("upload:" + std::to_string(id)); }
  void clear_prepared_finalize_context(std::uint64_t id) override {
    calls.push_back("finalize:" + std::to_string(id));
  }
  std::expected<void, RecordingError> stop_streaming_decoder() override {
    calls.push_back("streaming");
    if (streaming_decoder_error) return core::fail(RecordingErrorKind::Engine, *streaming_decoder_error);
    return {};
  }
};

class RecordingRuntime final : public toggle_hotkey::ToggleHotkeyRuntime {
 public:
  Strings synced;
  void set_app_handle(std::shared_ptr<toggle_hotkey::HotkeyAppContext>) override {}
  std::expected<std::string, toggle_hotkey::ToggleHotkeyError> start_toggle_monitoring_with_string(
      const std::string&) override {
    return "";
  }
  std::expected<std::string, toggle_hotkey::ToggleHotkeyError> start_recording_monitoring_with_hotkeys(
      const std::string&, const std::optional<std::string>&) override {
    return "";
  }
  std::expected<void, toggle_hotkey::ToggleHotkeyError> stop_monitoring() override { return {}; }
  void init_global_hotkey_runtime() override {}
  void sync_with_external_state(bool recording) override { synced.push_back(recording ? "true" : "false"); }
  bool is_active() const override { return true; }
  std::optional<std::pair<std::string, std::optional<std::string>>> last_registration_request()
      const override {
    return std::nullopt;
  }
};

class RecordingCancel : public ::testing::Test {
 protected:
  RecordingCancel() { s.hotkey.toggle_hotkey_manager.set(runtime); }
  ~RecordingCancel() override {
    if (capture) capture->stop_capture();
    audio::release_warm_standby();
  }

  // A dictation as a start leaves it: a session, the recording state, a running microphone, an audio
  // task and `samples` samples of recorded audio.
  std::uint64_t start_dictation(std::size_t samples) {
    const auto session = s.begin_recording_session();
    s.session.recording_state.lock()->is_recording = true;
    if (!device_added) {
      hw->add_device({.name = "USB Mic", .transport = platform::transport_code::kUsb});
      device_added = true;
    }
    capture = std::make_shared<audio::AudioCapture>(hw, *h.clock);
    EXPECT_TRUE(capture->select_device(std::string("USB Mic")));
    EXPECT_TRUE(capture->start_capture(std::make_shared<audio::capture::ChunkChannel>()));
    s.capture.audio_capture.set(capture);
    audio_task_stop = std::make_shared<std::stop_source>();
    s.capture.recording_audio_task.set(
        TaskHandle{audio_task_stop, [](core::Clock&, core::Clock::duration) { return true; }});
    s.capture.recording_samples.set(std::vector<float>(samples, 0.1f));
    return session;
  }

  testing::RecordingHarness h;
  AppState& s = *h.state;
  HotkeyFlowFlags& flags = *s.hotkey.hotkey_flow;
  std::shared_ptr<platform::SimAudioDevices> hw = std::make_shared<platform::SimAudioDevices>(*h.clock);
  bool device_added = false;
  std::shared_ptr<audio::AudioCapture> capture;
  std::shared_ptr<std::stop_source> audio_task_stop;
  std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>();
  RecordingCancelServices services;
};

TEST_F(RecordingCancel, TearsTheDictationDownAndVetoesBothHotkeyFlows) {
  tivro::testing::LogCapture logs;
  const auto session = start_dictation(2'097'152);  // 8 MB of audio
  ASSERT_TRUE(capture->is_capturing());
  s.capture.onboarding_recording_active->store(true);
  // A stop still in flight when the cancel arrives.
  auto stop = ToggleInFlightGuard::try_acquire_tracked(flags.TOGGLE_STOP_IN_FLIGHT, "stop",
                                                       &flags.TOGGLE_STOP_IN_FLIGHT_SINCE);
  ASSERT_TRUE(stop);
  const auto epoch = flags.TOGGLE_STOP_FLUSH_EPOCH.load();

  ASSERT_TRUE(cancel_recording_with_runtime(h.app, s, services));

  // Nothing of the recording is left.
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
  EXPECT_TRUE(s.session_was_cancelled(session));
  EXPECT_EQ(s.session.session_cancel_marker->load(), 0u) << "the next cancel is not taken for a duplicate";
  EXPECT_FALSE(capture->is_capturing());
  EXPECT_TRUE(audio_task_stop->stop_requested());
  EXPECT_FALSE(s.capture.recording_audio_task.lock()->has_value());
  EXPECT_TRUE(s.capture.recording_samples.lock()->empty());
  EXPECT_FALSE(s.capture.onboarding_recording_active->load());
  ASSERT_FALSE(h.states().empty());
  EXPECT_EQ(h.states().back()["isRecording"], false);
  EXPECT_EQ(h.states().back()["isProcessing"], false);
  EXPECT_EQ(*h.toggle, 0);
  EXPECT_EQ(runtime->synced, Strings{"false"});
  const auto presented = h.presenters->lines();
  EXPECT_NE(std::find(presented.begin(), presented.end(), "tray:false"), presented.end());

  // The hotkey flows: the start aborts, the stop in flight lost its guard and will not paste.
  EXPECT_TRUE(flags.TOGGLE_START_ABORTED.load());
  EXPECT_TRUE(flags.TOGGLE_STOP_PASTE_ABORTED.load());
  EXPECT_FALSE(flags.TOGGLE_STOP_IN_FLIGHT.load());
  EXPECT_EQ(flags.TOGGLE_STOP_FLUSH_EPOCH.load(), epoch + 1);

  const auto id = std::to_string(session);
  EXPECT_EQ(services.calls,
            (Strings{"rewrite:" + id, "llm-override", "surfaces", "background", "models", "escape", "preview",
                     "system-audio", "upload:" + id, "finalize:" + id, "streaming"}));
  const auto lines = logs.of("tivro::commands::recording::cancel");
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "info|Cancelled recording freed ~8.00 MB from audio buffer"),
      lines.end());
  EXPECT_EQ(lines.back(), "info|Recording cancelled successfully");
}

TEST_F(RecordingCancel, ADuplicateOrFailedCancelLeavesTheNextCancelFree) {
  tivro::testing::LogCapture logs;
  start_dictation(16000);
  ASSERT_TRUE(s.try_begin_cancel());  // another cancel is running
  ASSERT_TRUE(cancel_recording_with_runtime(h.app, s, services));
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(capture->is_capturing()) << "the running cancel owns the teardown";
  s.session.session_cancel_marker->store(0);

  // A decoder that will not stop fails the cancel, yet the teardown is complete and the marker free.
  services.streaming_decoder_error = "decoder is stuck";
  auto failed = cancel_recording_with_runtime(h.app, s, services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (RecordingError{RecordingErrorKind::Engine, "decoder is stuck"}));
  EXPECT_FALSE(capture->is_capturing());
  EXPECT_EQ(*h.toggle, 0);
  EXPECT_EQ(s.session.session_cancel_marker->load(), 0u);
  const auto lines = logs.of("tivro::commands::recording::cancel");
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "info|Cancel already in flight; skipping duplicate request"),
      lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|Recording cancelled successfully"), 0);
  for (const auto& line : lines) EXPECT_EQ(line.find("freed"), std::string::npos) << "a short recording";
}

TEST_F(RecordingCancel, EscapeCancelsOnlyWhatIsThereToCancel) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool torn_down;
    bool start_aborted;
  };
  const Case cases[] = {
      {"a recording runs", [] {}, true, true},
      {"a professional note records",
       [&] {
         ProfessionalNoteSession note;
         note.phase = ProfessionalNotePhase::Recording;
         s.set_professional_note_session(note);
       },
       false, false},
      {"the recording is already being processed",
       [&] { s.session.recording_state.lock()->is_processing = true; }, false, false},
      {"a hotkey start is still in flight",
       [&] {
         s.session.recording_state.lock()->is_recording = false;
         flags.TOGGLE_START_IN_FLIGHT = true;
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.clear_professional_note_session();
    flags.TOGGLE_START_IN_FLIGHT = false;
    flags.TOGGLE_START_ABORTED = false;
    start_dictation(1600);
    c.arrange();
    core::Runtime runtime(*h.clock);
    auto task = spawn_cancel_from_hotkey(
        runtime, h.app, h.state, std::shared_ptr<CancelServices>(&services, [](auto*) {}), "escape-global");
    ASSERT_TRUE(task.wait_for(core::system_clock(), std::chrono::seconds(10)));
    EXPECT_EQ(!capture->is_capturing(), c.torn_down);
    EXPECT_EQ(s.session.recording_session_id->load() == 0, c.torn_down);
    EXPECT_EQ(flags.TOGGLE_START_ABORTED.load(), c.start_aborted);
    capture->stop_capture();
    s.clear_recording_session();
    *s.session.recording_state.lock() = RecordingState{};
  }
}

TEST_F(RecordingCancel, EscapeOnTheAgentClosesItsConversationOrHidesThePanel) {
  core::Runtime runtime(*h.clock);
  auto shared_services = std::shared_ptr<CancelServices>(&services, [](auto*) {});
  s.hotkey.agent_panel_visible->store(true);
  auto task = spawn_close_agent_from_hotkey(runtime, h.app, h.state, shared_services, "escape-cgtap");
  ASSERT_TRUE(task.wait_for(core::system_clock(), std::chrono::seconds(10)));
  EXPECT_FALSE(s.hotkey.agent_panel_visible->load()) << "no conversation: the panel is not shown";

  s.assistant.agent_conversation.set(core::Json{{"state", "open"}});
  s.hotkey.agent_panel_visible->store(true);
  start_dictation(1600);
  task = spawn_close_agent_from_hotkey(runtime, h.app, h.state, shared_services, "escape-cgtap");
  ASSERT_TRUE(task.wait_for(core::system_clock(), std::chrono::seconds(10)));
  EXPECT_FALSE(capture->is_capturing());
  EXPECT_FALSE(agent_conversation_exists(s));
}

}  // namespace
}  // namespace tivro::commands::recording
