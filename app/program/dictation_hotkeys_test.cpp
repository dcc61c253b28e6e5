#include "app/program/dictation_hotkeys.h"

#include <gtest/gtest.h>

#include "app/platform/sim_desktop.h"
#include "app/service_handler.h"
#include "tests/support/advance_clock.h"
#include "tests/support/recording_doubles.h"
#include "tests/support/sim_pump.h"

namespace tivro::program {
namespace {

using namespace std::chrono_literals;
using commands::recording::RecordingState;
using commands::recording::testing::RecordingHarness;
using core::Json;
namespace surface = commands::recording::command_surface;

// --- the overrides of a hotkey start

struct StoredSettings {
  std::string profile = "auto";
  std::vector<std::string> languages;
  std::optional<std::string> translate_target = std::string("en");
  std::string llm_mode = "clean";
};

struct OverrideCase {
  const char* name;
  StoredSettings stored;
  hk::ToggleStartRequest request;
  // What the dictation start receives.
  std::string profile;
  std::optional<std::string> translate_target;
  std::string llm_mode = "clean";
  // What the state holds afterwards.
  std::vector<std::string> languages_after;
  std::optional<std::string> stored_target_after = std::string("en");
};

TEST(ToggleStartOverrides, WrittenIntoTheStateAndResolvedForTheStart) {
  const OverrideCase cases[] = {
      {.name = "nothing given keeps the stored profile",
       .stored = {.profile = "de", .languages = {}},
       .request = {},
       .profile = "de",
       .translate_target = "en"},
      {.name = "one stored language becomes the profile without a profile override",
       .stored = {.profile = "de", .languages = {"fr"}},
       .request = {},
       .profile = "fr",
       .translate_target = "en",
       .languages_after = {"fr"}},
      {.name = "two stored languages leave the profile",
       .stored = {.profile = "auto", .languages = {"fr", "it"}},
       .request = {},
       .profile = "auto",
       .translate_target = "en",
       .languages_after = {"fr", "it"}},
      {.name = "a profile override wins over one stored language",
       .stored = {.profile = "auto", .languages = {"fr"}},
       .request = {.profile_override = "de"},
       .profile = "de",
       .translate_target = "en",
       .languages_after = {"fr"}},
      {.name = "an auto override is still promoted to the one stored language",
       .stored = {.profile = "de", .languages = {"ja"}},
       .request = {.profile_override = "auto"},
       .profile = "ja",
       .translate_target = "en",
       .languages_after = {"ja"}},
      {.name = "a languages override of one language becomes the profile",
       .stored = {.profile = "auto", .languages = {"fr", "it"}},
       .request = {.languages = std::vector<std::string>{"es"}},
       .profile = "es",
       .translate_target = "en",
       .languages_after = {"es"}},
      {.name = "a translate override is normalised and stored",
       .stored = {},
       .request = {.translate_target_language = " German "},
       .profile = "auto",
       .translate_target = "de",
       .stored_target_after = "de"},
      {.name = "a translate override that is no language falls back to the stored target",
       .stored = {},
       .request = {.translate_target_language = "not a language"},
       .profile = "auto",
       .translate_target = "en"},
      {.name = "no target given and none stored",
       .stored = {.translate_target = std::nullopt},
       .request = {.translate_target_language = ""},
       .profile = "auto",
       .translate_target = std::nullopt,
       .stored_target_after = std::nullopt},
      {.name = "the per-shortcut mode is used for this start only",
       .stored = {.llm_mode = "email"},
       .request = {.llm_override = "assistant"},
       .profile = "auto",
       .translate_target = "en",
       .llm_mode = "assistant"},
      {.name = "without a per-shortcut mode the stored one is used",
       .stored = {.llm_mode = "email"},
       .request = {},
       .profile = "auto",
       .translate_target = "en",
       .llm_mode = "email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state(std::make_shared<core::SimClock>());
    state.asr.current_profile.set(c.stored.profile);
    state.asr.selected_languages.set(c.stored.languages);
    state.llm.current_translate_target.set(c.stored.translate_target);
    state.llm.current_llm_mode.set(c.stored.llm_mode);
    state.asr.current_model.set("stored-model");
    state.asr.current_quality.set("balanced");
    auto prepared = apply_toggle_start_overrides(state, c.request);
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->profile, c.profile);
    EXPECT_EQ(*state.asr.current_profile.lock(), c.profile) << "the resolved profile is also the stored one";
    EXPECT_EQ(prepared->translate_target, c.translate_target);
    EXPECT_EQ(prepared->llm_mode, c.llm_mode);
    EXPECT_EQ(*state.llm.current_llm_mode.lock(), c.stored.llm_mode)
        << "the per-shortcut mode is never stored";
    EXPECT_EQ(*state.asr.selected_languages.lock(), c.languages_after);
    EXPECT_EQ(*state.llm.current_translate_target.lock(), c.stored_target_after);
    EXPECT_EQ(prepared->model, "stored-model");
    EXPECT_EQ(prepared->quality, "balanced");
  }
}

TEST(ToggleStartOverrides, ModelAndQualityOverridesAreStoredAndPoisonedLocksAreHandled) {
  AppState state(std::make_shared<core::SimClock>());
  auto prepared =
      apply_toggle_start_overrides(state, {.model_override = "parakeet", .quality_override = "high"});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->model, "parakeet");
  EXPECT_EQ(prepared->quality, "high");
  EXPECT_EQ(*state.asr.current_model.lock(), "parakeet");

  // A poisoned languages lock only skips what needs it.
  AppState skipping(std::make_shared<core::SimClock>());
  skipping.asr.selected_languages.set({"fr"});
  skipping.asr.selected_languages.poison_for_tests();
  auto skipped = apply_toggle_start_overrides(skipping, {.languages = std::vector<std::string>{"es"}});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->profile, "auto") << "no promotion from an unreadable language list";

  // The values the start needs cannot be read: the start is refused, and what was written stays.
  AppState poisoned(std::make_shared<core::SimClock>());
  poisoned.asr.current_quality.poison_for_tests();
  auto refused = apply_toggle_start_overrides(poisoned, {.profile_override = "de", .model_override = "m2"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, commands::recording::RecordingErrorKind::Internal);
  EXPECT_NE(refused.error().message.find("poisoned"), std::string::npos);
  EXPECT_EQ(*poisoned.asr.current_profile.lock(), "de");
  EXPECT_EQ(*poisoned.asr.current_model.lock(), "m2");
}

TEST(ToggleStartOverrides, TranslateTargetsAreLanguageCodesOrNothing) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"de", "de"},
      {" German ", "de"},
      {"EN-us", "en"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"not a language", std::nullopt},
      {std::nullopt, std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_translate_target(in), out) << in.value_or("none");
}

TEST(ToggleStartOverrides, TheStartRequestOfAHotkeyStart) {
  hk::PreparedStart prepared{"de", "m", "high", true, "email", std::string("fr")};
  auto r = toggle_start_request({.languages = std::vector<std::string>{"de"},
                                 .trigger_mode = ToggleTriggerMode::Hold,
                                 .onboarding_active = true,
                                 .include_call_audio = true,
                                 .call_app_process_id = -4},
                                prepared);
  EXPECT_EQ(r.profile, "de");
  EXPECT_EQ(r.recording_type, "push-to-talk");
  EXPECT_TRUE(r.is_push_to_talk());
  EXPECT_EQ(r.max_duration_s, 1800u);
  EXPECT_EQ(r.trigger_mode, "hold");
  EXPECT_TRUE(r.llm_enabled);
  EXPECT_EQ(r.llm_mode, "email");
  EXPECT_EQ(r.translate_target_language, "fr");
  EXPECT_TRUE(r.onboarding_active);
  EXPECT_TRUE(r.include_call_audio);
  EXPECT_FALSE(r.call_app_process_id) << "no process has a negative id";
}

// --- start and stop over the state

class RecordingServices final : public commands::recording::StartServices {
 public:
  int mic_starts = 0, mic_stops = 0, escape_unregistered = 0;
  std::expected<std::uint32_t, commands::recording::RecordingError> start_microphone(
      const commands::recording::MicrophonePlan&, audio::capture::ChunkSender) override {
    ++mic_starts;
    return 16000;
  }
  void stop_microphone() override { ++mic_stops; }
  std::expected<void, commands::recording::RecordingError> unregister_escape_key() override {
    ++escape_unregistered;
    return {};
  }
};

class ScriptedStop final : public ProgramStop {
 public:
  std::expected<hk::StopOutcome, commands::recording::RecordingError> answer =
      core::fail(commands::recording::RecordingErrorKind::Engine, "stop failed");
  std::function<void()> during;
  std::expected<hk::StopOutcome, commands::recording::RecordingError> stop(
      std::optional<ToggleTriggerMode>) override {
    if (during) during();
    return answer;
  }
};

class DictationOverState : public ::testing::Test {
 protected:
  DictationOverState() {
    s.services.service_handler = std::make_shared<service_handler::ServiceHandler>(*desktop, *desktop);
    editor = desktop->launch({.bundle_id = "com.apple.TextEdit", .name = "TextEdit"});
    desktop->set_frontmost(editor);
  }
  // The audio task of a started recording drains on the simulated clock once stopped.
  ~DictationOverState() override {
    if (!audio_task) audio_task = *s.capture.recording_audio_task.lock();
    if (!audio_task) return;
    audio_task->stop->request_stop();
    (void)tivro::testing::advance_until_done(
        *h.clock, [&](std::chrono::milliseconds d) { return audio_task->wait_for(core::system_clock(), d); },
        {.step = 50ms, .settle = 20ms, .limit = 5s});
  }

  // A recording as the command surface starts it: session, microphone, parked reservation.
  void start() {
    ASSERT_TRUE(surface::start_recording(
        env, commands::recording::parse_start_request(Json{{"profile", "auto"}, {"model", "m"}}).value(),
        std::nullopt));
    ASSERT_NE(s.session.recording_session_id->load(), 0u);
    ASSERT_TRUE(s.dictation.active_capture_lease.lock()->has_value());
    audio_task = *s.capture.recording_audio_task.lock();
  }

  std::optional<TaskHandle> audio_task;

  RecordingHarness h;
  AppState& s = *h.state;
  core::Runtime runtime{*h.clock};
  std::shared_ptr<platform::SimDesktop> desktop = std::make_shared<platform::SimDesktop>(*h.clock);
  std::int32_t editor = 0;
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
  surface::SurfaceEnvironment env{h.app, h.state, services, &runtime, std::nullopt, std::nullopt, {}};
  std::shared_ptr<ScriptedStop> stop = std::make_shared<ScriptedStop>();
  StateHotkeyStopServices stop_services{h.state, h.app, stop, services};
};

TEST_F(DictationOverState, AFailedStopEndsTheRecordingItLeftRunning) {
  start();
  const auto session = s.session.recording_session_id->load();
  h.presenters->clear();
  auto stopped = stop_services.stop_recording_pipeline(ToggleTriggerMode::Hold);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stop failed") << "the stop's own error reaches the caller";
  EXPECT_EQ(services->mic_stops, 1);
  EXPECT_EQ(services->escape_unregistered, 1);
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
  EXPECT_TRUE(s.session_was_cancelled(session) || s.session.recording_session_id->load() == 0);
  EXPECT_FALSE(s.dictation.active_capture_lease.lock()->has_value());
  EXPECT_FALSE(s.capture_job_work()) << "the next dictation can reserve the capture";
  EXPECT_FALSE(s.capture.recording_audio_task.lock()->has_value());
  EXPECT_EQ(*h.toggle, 0) << "the hotkey side is idle again";
  ASSERT_FALSE(h.states().empty());
  EXPECT_EQ(h.states().back()["isRecording"], false);
  auto lines = h.presenters->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tray:false"), lines.end());

  // Nothing is live any more: a second failed stop tears nothing down and announces nothing.
  const auto broadcasts = h.states().size();
  ASSERT_FALSE(stop_services.stop_recording_pipeline(std::nullopt));
  EXPECT_EQ(services->mic_stops, 1);
  EXPECT_EQ(h.states().size(), broadcasts);
}

TEST_F(DictationOverState, ASuccessfulStopReturnsItsOutcomeAndFreesTheCapture) {
  start();
  hk::StopOutcome outcome;
  outcome.final_text = "hello there";
  stop->answer = outcome;
  auto stopped = stop_services.stop_recording_pipeline(std::nullopt);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->final_text, "hello there");
  EXPECT_EQ(services->mic_stops, 0) << "the stop itself owns the teardown";
  EXPECT_FALSE(s.dictation.active_capture_lease.lock()->has_value());
}

TEST_F(DictationOverState, AStopLeavesTheReservationOfAStartThatSupersededIt) {
  start();
  auto newer = capture_jobs::make_work_lease();
  // While the stop runs, a new start ends the old session and parks its own reservation.
  stop->during = [&] {
    s.clear_recording_session();
    s.dictation.active_capture_lease.set(newer);
  };
  stop->answer = hk::StopOutcome{};
  ASSERT_TRUE(stop_services.stop_recording_pipeline(std::nullopt));
  ASSERT_TRUE(s.dictation.active_capture_lease.lock()->has_value());
  EXPECT_EQ(s.dictation.active_capture_lease.lock()->value(), newer);
}

TEST_F(DictationOverState, TheStartFlowsServicesActOnTheState) {
  auto paste = std::make_shared<pasteboard::PasteState>(h.clock);
  StateHotkeyStartServices start_services(h.state, &env, paste);

  // The application in front is the dictation's source, for the focus restore and the paste.
  start_services.capture_source_app_for_focus_restore();
  auto source = paste->source_application.get();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->pid, editor);
  EXPECT_EQ(source->bundle_id, "com.apple.TextEdit");
  EXPECT_EQ(s.services.service_handler->get_source_app_info()->pid, editor);

  // A superseded stop: its rewrite is cancelled, the session override ends and the pages see
  // processing with the recorded duration.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  s.llm.llm_rewrite_cancel.set(std::pair{std::uint64_t{3}, cancelled});
  s.llm.session_llm_mode_override.set("email");
  s.llm.session_llm_defaults.set(llm::SessionLlmDefaults{true, "clean", std::string("de"), false});
  s.llm.current_llm_mode.set("email");
  auto recorded = RecordingState{};
  recorded.duration = 7;
  s.session.recording_state.set(recorded);
  start_services.supersede_stop();
  EXPECT_TRUE(cancelled->load());
  EXPECT_FALSE(s.llm.session_llm_mode_override.lock()->has_value());
  EXPECT_EQ(*s.llm.current_llm_mode.lock(), "clean");
  EXPECT_EQ(*s.llm.current_translate_target.lock(), "de");
  EXPECT_FALSE(*s.llm.auto_mode_enabled.lock());
  ASSERT_FALSE(h.states().empty());
  EXPECT_EQ(h.states().back()["isProcessing"], true);
  EXPECT_EQ(h.states().back()["isRecording"], false);
  EXPECT_EQ(h.states().back()["duration"], 7);

  // The lease the flow reserved goes to the dictation start, which keeps it while recording.
  s.session.recording_state.set(RecordingState{});
  auto lease = start_services.reserve_capture_job(true);
  ASSERT_TRUE(lease);
  auto started = start_services.start_recording(
      {}, hk::PreparedStart{"auto", "m", "balanced", false, "clean", {}}, std::move(*lease));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(services->mic_starts, 1);
  EXPECT_EQ(s.capture_job_work(), capture_jobs::CaptureJobKind::Dictation);
  EXPECT_EQ(*s.capture.current_recording_type.lock(), "push-to-talk");
  auto second = start_services.reserve_capture_job(true);
  EXPECT_FALSE(second) << "one capture at a time";
}

TEST_F(DictationOverState, FocusSurfaceReadsTheSourceAndTheFrontApplication) {
  ProgramFocusSurface focus(h.state, h.app, desktop);
  EXPECT_FALSE(focus.source_app());
  capture_source_app_for_focus_restore(s, nullptr, "test");
  ASSERT_TRUE(focus.source_app());
  EXPECT_EQ(focus.source_app()->pid, editor);
  EXPECT_EQ(focus.current_frontmost_pid(), editor);
  EXPECT_EQ(focus.last_external_frontmost_pid(), editor);
  EXPECT_TRUE(focus.is_own_bundle_id(platform::kOwnBundleId));
  // The window layer reports no focus, so only an explicit request makes the program the target.
  EXPECT_FALSE(hk::resolve_prefer_internal_target(focus, false));
  EXPECT_TRUE(hk::resolve_prefer_internal_target(focus, true));
}

// --- delivery through the paste run

class PasteDelivery : public ::testing::Test {
 protected:
  PasteDelivery() {
    state->services.service_handler = std::make_shared<service_handler::ServiceHandler>(*desktop, *desktop);
    editor = desktop->launch({.bundle_id = "com.apple.TextEdit", .name = "TextEdit"});
    desktop->set_frontmost(editor);
    desktop->set_field_text(editor, "Notes: ");
    desktop->user_copy({platform::ClipboardItem{{{"public.utf8-plain-text", "kept"}}}});
  }

  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  std::shared_ptr<pasteboard::testing::DeadlineClock> clock =
      std::make_shared<pasteboard::testing::DeadlineClock>(sim);
  core::Runtime runtime{*clock};
  std::shared_ptr<platform::SimDesktop> desktop = std::make_shared<platform::SimDesktop>(*clock);
  std::shared_ptr<AppState> state = std::make_shared<AppState>(clock);
  std::shared_ptr<pasteboard::PasteState> paste = std::make_shared<pasteboard::PasteState>(clock);
  std::shared_ptr<pasteboard::PasteRun> run = std::make_shared<pasteboard::PasteRun>(
      pasteboard::PasteDesktop{*desktop, *desktop, *desktop, *desktop}, *paste, runtime);
  PasteDeliveryServices delivery{state, run, paste, desktop, runtime};
  std::int32_t editor = 0;
};

TEST_F(PasteDelivery, TheTranscriptLandsInTheRecordingsApplicationAndTheClipboardComesBack) {
  // The paste run learns the recording's application from the state at paste time.
  state->session.recording_app_context.set(AppContextRecord{"TextEdit", "com.apple.TextEdit", editor, {}, 0});
  auto result = pasteboard::testing::run_on_sim_clock(
      *clock,
      [&] {
        hk::StopPasteRequest request;
        request.text = "call Ann at noon";
        request.paste_sequence = delivery.next_paste_sequence();
        auto task = delivery.paste_transcript(std::move(request));
        auto r = task.wait_for(*clock, 10s);
        run->wait_for_proof_tasks();
        run->dictation_clipboard().wait_for_restore_tasks();
        return r ? *r : core::fail(commands::recording::RecordingErrorKind::Internal, r.error().message);
      },
      &runtime);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->method, pasteboard::PasteMethod::AutoPaste);
  EXPECT_EQ(result->bundle_id, "com.apple.TextEdit");
  EXPECT_EQ(desktop->field_text(editor), "Notes: call Ann at noon");
  EXPECT_EQ(desktop->items(), (std::vector<platform::ClipboardItem>{{{{"public.utf8-plain-text", "kept"}}}}));
}

TEST_F(PasteDelivery, AClipboardOnlyPasteLeavesTheTextOnTheClipboard) {
  ASSERT_TRUE(delivery.copy_paste_settings_clipboard_only());
  EXPECT_FALSE(paste->settings.get().clipboard_only_mode) << "the stored settings stay as they are";
  auto result = pasteboard::testing::run_on_sim_clock(
      *clock,
      [&] {
        hk::StopPasteRequest request;
        request.text = "for the main window";
        auto task = delivery.paste_text_clipboard_only(std::move(request));
        auto r = task.wait_for(*clock, 10s);
        return r ? *r : core::fail(commands::recording::RecordingErrorKind::Internal, r.error().message);
      },
      &runtime);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->method, pasteboard::PasteMethod::ClipboardOnly);
  EXPECT_EQ(result->message, "Text copied to clipboard");
  EXPECT_EQ(run->clipboard_access().read_from_clipboard(), "for the main window");
  EXPECT_EQ(desktop->field_text(editor), "Notes: ") << "nothing typed anywhere";
}

}  // namespace
}  // namespace tivro::program
