#include "app/commands/recording/start.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/g2p_warmup.h"
#include "app/commands/recording/pause.h"
#include "app/commands/recording/start/policy.h"
#include "tests/support/advance_clock.h"
#include "tests/support/recording_doubles.h"

namespace tivro::commands::recording {
namespace {
using namespace std::chrono_literals;
using testing::RecordingHarness;

// Records what the start asked of its neighbours; `at_stage` runs when the start reaches a stage.
class FakeStartServices final : public StartServices {
 public:
  std::string permission = "granted";
  bool in_bundle = false;
  std::vector<std::string> nudges;
  std::optional<std::string> meeting_veto;
  std::uint32_t sample_rate = 16000;
  std::optional<std::string> mic_error;
  std::optional<std::string> decoder_error;
  std::function<void(std::string_view)> at_stage;
  audio::capture::ChunkSender sender;
  int mic_starts = 0, mic_stops = 0, decoder_starts = 0, decoder_stops = 0, overlays_hidden = 0;
  int escape_registered = 0, escape_unregistered = 0, uploads_aborted = 0, background_started = 0;
  std::vector<std::string> stages;
  std::optional<std::string> session_error;
  std::expected<std::uint64_t, RecordingError> open_recording_session(AppState& state) override {
    if (session_error) return core::fail(RecordingErrorKind::AccountSwitching, *session_error);
    return state.begin_recording_session();
  }

  void note_start_stage(std::string_view label) override {
    stages.emplace_back(label);
    if (at_stage) at_stage(label);
  }
  std::string microphone_permission_status() override { return permission; }
  bool running_in_app_bundle() override { return in_bundle; }
  void nudge_microphone_access(std::string_view status) override { nudges.emplace_back(status); }
  std::optional<std::string> meeting_blocks_capture() override { return meeting_veto; }
  std::optional<std::string> escape_error;
  std::expected<void, RecordingError> register_escape_key() override {
    if (escape_error) return core::fail(RecordingErrorKind::Interface, *escape_error);
    ++escape_registered;
    return {};
  }
  std::expected<void, RecordingError> unregister_escape_key() override {
    ++escape_unregistered;
    return {};
  }
  void abort_cloud_upload(std::uint64_t) override { ++uploads_aborted; }
  std::expected<std::uint32_t, RecordingError> start_microphone(const MicrophonePlan&,
                                                                audio::capture::ChunkSender s) override {
    if (mic_error) return core::fail(RecordingErrorKind::Capture, *mic_error);
    ++mic_starts;
    sender = std::move(s);
    return sample_rate;
  }
  void stop_microphone() override { ++mic_stops; }
  void hide_overlays() override { ++overlays_hidden; }
  std::expected<void, RecordingError> start_decoders(std::uint64_t) override {
    if (decoder_error) return core::fail(RecordingErrorKind::Engine, *decoder_error);
    ++decoder_starts;
    return {};
  }
  void stop_decoders() override { ++decoder_stops; }
  void start_background_work(std::uint64_t) override { ++background_started; }

  std::string account_state = "ready";
  std::shared_ptr<core::records::RevocationBoard> board = std::make_shared<core::records::RevocationBoard>();
  std::function<std::expected<std::shared_ptr<accounts::session::Work>, RecordingError>()> make_work = [] {
    return std::make_shared<accounts::session::Work>();
  };
  RegionalRouteFlags flags;
  std::optional<std::string> fallback_model;
  std::vector<std::string> prewarms;
  std::function<void(std::string_view)> on_g2p;
  std::string account_data_state() override { return account_state; }
  std::optional<std::string> light_cleanup_error;
  std::vector<std::vector<std::string>> light_cleanup_languages;
  std::expected<void, RecordingError> light_cleanup_languages_changed(
      const std::vector<std::string>& l) override {
    light_cleanup_languages.push_back(l);
    if (light_cleanup_error) return core::fail(RecordingErrorKind::Engine, *light_cleanup_error);
    return {};
  }
  accounts::session::SessionGuard capture_session_guard() override {
    return accounts::session::SessionGuard::capture_on(board);
  }
  std::expected<std::shared_ptr<accounts::session::Work>, RecordingError> create_dictation_work(
      const accounts::session::SessionGuard&) override {
    return make_work();
  }
  RegionalRouteFlags regional_route_flags() override { return flags; }
  std::optional<std::string> cloud_start_local_fallback_model_id(std::string_view,
                                                                 const std::vector<std::string>&) override {
    return fallback_model;
  }
  void spawn_recording_llm_prewarm(std::string_view reason) override { prewarms.emplace_back(reason); }
  std::expected<bool, RecordingError> upload_result = true;
  std::vector<std::uint64_t> uploads_begun;
  std::expected<bool, RecordingError> begin_cloud_asr_upload(std::uint64_t session_id) override {
    uploads_begun.push_back(session_id);
    return upload_result;
  }
  void prewarm_g2p(std::string_view language) override {
    if (on_g2p) on_g2p(language);
  }

  std::vector<std::string> calls;
  void close_superseded_edit_windows() override { calls.emplace_back("close edit windows"); }
  void capture_source_app_for_focus_restore(std::string_view reason) override {
    calls.push_back("focus source:" + std::string(reason));
  }
  void clear_assistant_delivery_marks() override { calls.emplace_back("clear assistant marks"); }
  void warm_accessibility_cache() override { calls.emplace_back("warm accessibility cache"); }
  std::function<void(AppState&, bool)> on_reference_snapshot;
  void capture_assistant_reference_snapshot(AppState& state, bool assistant_capture) override {
    calls.push_back(std::string("reference snapshot:") + (assistant_capture ? "assistant" : "plain"));
    if (on_reference_snapshot) on_reference_snapshot(state, assistant_capture);
  }
  void mark_assistant_capture() override { calls.emplace_back("mark assistant capture"); }
  std::optional<std::string> frontmost_bundle_id() override { return "com.apple.mail"; }
  std::string app_version() override { return "9.9.9"; }
  std::vector<std::vector<std::string>> dictionary_reads;
  core::Json read_dictionary_entries(const std::vector<std::string>& languages) override {
    dictionary_reads.push_back(languages);
    return core::Json::array({"Tivro"});
  }
  std::optional<RegionalPromptContext> prompt_context;
  std::expected<bool, RecordingError> begin_cloud_asr_upload_with_context(
      std::uint64_t session_id, const RegionalPromptContext& c) override {
    prompt_context = c;
    return begin_cloud_asr_upload(session_id);
  }
  bool primary_live_capture_required_for_model(std::string_view model) override {
    return model == "parakeet-local";
  }
  std::optional<CapturePreparation> prepared;
  void capture_prepared(const CapturePreparation& p) override { prepared = p; }
  std::optional<AppContextRecord> frontmost;
  std::optional<AppContextRecord> detect_frontmost_app() override { return frontmost; }
  StartOverlayWindows* windows = nullptr;
  StartOverlayWindows* overlay_windows() override { return windows; }
  std::expected<bool, RecordingError> preview_result = false;  // as on a desktop without one
  std::vector<CaptureWishes> preview_starts;
  std::expected<bool, RecordingError> start_preview_decoder(const CapturePreparation& p) override {
    preview_starts.push_back(p.wishes);
    return preview_result;
  }
};

class StartTest : public ::testing::Test {
 protected:
  RecordingHarness h;
  AppState& s = *h.state;
  HotkeyFlowFlags& flags = *s.hotkey.hotkey_flow;
  core::Runtime runtime{*h.clock};
  std::shared_ptr<FakeStartServices> services = std::make_shared<FakeStartServices>();
  StartEnvironment env{h.app, h.state, services, &runtime};

  ~StartTest() override { finish_audio_task(); }

  StartRequest request(core::Json extra = core::Json::object()) {
    core::Json args{{"profile", "auto"}, {"model", "whisper-small"}};
    args.update(extra);
    return parse_start_request(args).value();
  }

  // Cancels the registered audio task (as the stop does) and lets its drain run out. The start's side
  // work on the dictionary ends too, so the next case may reset the services.
  void finish_audio_task() {
    if (services->prepared && services->prepared->finalize_context_task)
      (void)services->prepared->finalize_context_task->wait();
    std::optional<TaskHandle> handle;
    {
      auto slot = s.capture.recording_audio_task.lock();
      handle = *slot;
    }
    if (!handle) return;
    handle->stop->request_stop();
    EXPECT_TRUE(tivro::testing::advance_until_done(
        *h.clock, [&](std::chrono::milliseconds d) { return handle->wait_for(core::system_clock(), d); },
        {.step = 50ms, .settle = 20ms}))
        << "audio task did not finish";
  }

  void send(std::size_t samples, float value = 0.2f) {
    ASSERT_TRUE(services->sender);
    services->sender->send(std::vector<float>(samples, value));
  }
};

TEST_F(StartTest, StartOpensSessionStartsMicrophoneAndBroadcastsRecording) {
  s.capture.recording_samples.set(std::vector<float>(10, 1.0f));
  s.capture.recording_paused.set(true);
  ASSERT_TRUE(start_recording(env, request({{"recordingType", "PUSH-TO-TALK"},
                                            {"triggerMode", "hold"},
                                            {"llmEnabled", true},
                                            {"llmMode", "Email"}})));
  EXPECT_EQ(s.session.recording_session_id->load(), 1u);
  EXPECT_EQ(services->mic_starts, 1);
  EXPECT_EQ(services->background_started, 1);
  EXPECT_FALSE(*s.capture.recording_paused.lock());
  EXPECT_TRUE(s.capture.recording_samples.lock()->empty());
  EXPECT_EQ(*s.capture.current_recording_audio_pipeline.lock(),
            RecordingAudioPipeline::PushToTalkDefaultRoute);
  EXPECT_EQ(*s.llm.current_llm_mode.lock(), "email");
  EXPECT_TRUE(s.capture.recording_started_at.lock()->has_value());
  EXPECT_TRUE(s.capture.recording_audio_task.lock()->has_value());
  EXPECT_EQ(*h.toggle, 1);
  auto states = h.states();
  ASSERT_EQ(states.size(), 3u) << "optimistic, capture-ready and final";
  for (auto& st : states) EXPECT_EQ(st["isRecording"], true);
  std::vector<std::string> checkpoints(std::begin(kStartCheckpoints), std::end(kStartCheckpoints));
  EXPECT_EQ(services->stages, checkpoints) << "every checkpoint, in order";
  auto lines = h.presenters->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tray:true"), lines.end());
}

TEST_F(StartTest, MicrophoneRefusalEndsTheStartBeforeAnySession) {
  struct Case {
    std::string status;
    bool bundle;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"denied", false, "Permission denied: microphone access is off."},
      {"restricted", true, "Permission denied: microphone access is restricted."},
      {"unknown", true, "Permission denied: microphone access has not been allowed yet."},
      {"Denied", true, std::nullopt},
      {"unknown", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(microphone_start_refusal(c.status, c.bundle), c.error) << c.status;

  s.llm.session_llm_mode_override.set(std::string("email"));
  services->permission = "denied";
  auto r = start_recording(env, request({{"onboardingActive", true}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            (RecordingError{RecordingErrorKind::Capture, "Permission denied: microphone access is off."}));
  EXPECT_EQ(services->nudges, std::vector<std::string>{"denied"});
  EXPECT_EQ(s.session.recording_session_counter->load(), 0u);
  EXPECT_TRUE(h.states().empty());
  EXPECT_EQ(*s.llm.session_llm_mode_override.lock(), "email") << "a refused start changes nothing";
  EXPECT_FALSE(s.capture.onboarding_recording_active->load());

  services->permission = "granted";
  services->meeting_veto = "A meeting is recording";
  EXPECT_EQ(start_recording(env, request()).error(),
            (RecordingError{RecordingErrorKind::Busy, "A meeting is recording"}));
}

TEST_F(StartTest, SessionOverrideIsKeptOnlyWhenItMatchesTheRequestedMode) {
  s.llm.session_llm_mode_override.set(std::string("Clean"));
  ASSERT_TRUE(start_recording(env, request({{"llmMode", "clean"}})));
  EXPECT_EQ(*s.llm.session_llm_mode_override.lock(), "Clean");
  finish_audio_task();
  s.llm.session_llm_defaults.set(llm::SessionLlmDefaults{true, "note", std::nullopt, false});
  ASSERT_TRUE(start_recording(env, request({{"llmMode", "email"}})));
  EXPECT_FALSE(s.llm.session_llm_mode_override.lock()->has_value());
}

// An invalidated session at any checkpoint ends the start with success and undoes what it opened.
TEST_F(StartTest, EveryCheckpointAbortRollsBackTheStart) {
  for (std::size_t i = 0; i < std::size(kStartCheckpoints); ++i) {
    const auto label = kStartCheckpoints[i];
    SCOPED_TRACE(std::string(label));
    *services = FakeStartServices{};
    h.presenters->clear();
    bool fired = false;
    services->at_stage = [&](std::string_view stage) {
      if (stage == label && !fired) {
        fired = true;
        s.clear_recording_session();  // a cancel took the session away
      }
    };
    ASSERT_TRUE(start_recording(env, request()));
    EXPECT_TRUE(fired);
    EXPECT_EQ(s.session.recording_session_id->load(), 0u);
    EXPECT_EQ(services->mic_stops, services->mic_starts) << "a started microphone is stopped";
    EXPECT_EQ(services->decoder_stops, services->decoder_starts);
    EXPECT_EQ(services->background_started, 0);
    EXPECT_EQ(h.states().back()["isRecording"], false);
    EXPECT_EQ(h.presenters->lines().back(), "tray:false");
    EXPECT_EQ(*h.toggle, 0);
    EXPECT_FALSE(s.capture.recording_started_at.lock()->has_value());
    EXPECT_FALSE(s.capture.current_recording_audio_pipeline.lock()->has_value());
    EXPECT_FALSE(s.capture.recording_audio_task.lock()->has_value()) << "the audio task is retired";
    EXPECT_GE(services->uploads_aborted, 1);
  }
}

TEST_F(StartTest, StopThatClaimedTheSessionKeepsWhatTheStartBuilt) {
  services->at_stage = [&](std::string_view stage) {
    if (stage == "before readiness broadcast") {
      auto id = s.session.recording_session_id->load();
      ASSERT_TRUE(s.try_claim_recording_terminal(id));
      s.session.recording_state.lock()->is_processing = true;
      s.clear_recording_session();
    }
  };
  auto before = h.states().size();
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_EQ(services->mic_stops, 0) << "the stop drains and stops the capture itself";
  EXPECT_EQ(services->uploads_aborted, 0);
  EXPECT_TRUE(s.capture.recording_audio_task.lock()->has_value());
  EXPECT_EQ(h.states().size(), before + 1) << "only the optimistic broadcast";
}

TEST_F(StartTest, ToggleCancelSignalIsConsumedByPushToTalkStartsOnly) {
  flags.TOGGLE_START_ABORTED = true;
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_TRUE(flags.TOGGLE_START_ABORTED) << "a hands-free start leaves the signal alone";
  EXPECT_EQ(services->background_started, 1);
  finish_audio_task();
  s.clear_recording_session();

  ASSERT_TRUE(start_recording(env, request({{"recordingType", "push-to-talk"}})));
  EXPECT_FALSE(flags.TOGGLE_START_ABORTED);
  EXPECT_EQ(services->background_started, 1) << "the second start ended at its first checkpoint";
  EXPECT_EQ(s.session.recording_session_id->load(), 0u) << "the session is retired";
  EXPECT_EQ(h.states().back()["isRecording"], false);
}

// Errors after the optimistic broadcast publish idle again and undo the capture.
TEST_F(StartTest, FailureAfterMicrophoneTearsDownAndPublishesIdle) {
  struct Case {
    std::uint32_t rate;
    std::optional<std::string> decoder_error;
    RecordingError error;
  };
  const Case cases[] = {
      {0, std::nullopt, {RecordingErrorKind::Capture, "Audio capture not initialized"}},
      {16000, "decoder failed to load", {RecordingErrorKind::Engine, "decoder failed to load"}}};
  for (const auto& c : cases) {
    *services = FakeStartServices{};
    services->sample_rate = c.rate;
    services->decoder_error = c.decoder_error;
    auto r = start_recording(env, request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(services->mic_stops, 1);
    EXPECT_EQ(services->escape_unregistered, 1);
    EXPECT_EQ(s.session.recording_session_id->load(), 0u);
    EXPECT_FALSE(s.capture.recording_audio_task.lock()->has_value());
    EXPECT_EQ(h.states().back()["isRecording"], false);
    EXPECT_EQ(*h.toggle, 0);
    EXPECT_EQ(h.presenters->lines().back(), "tray:false");
  }
  *services = FakeStartServices{};
  services->mic_error = "Input device is gone";
  EXPECT_EQ(start_recording(env, request()).error().message, "Input device is gone");
  EXPECT_EQ(services->mic_stops, 0);
  // The last word on capture contention is idle, not the session the failed start had opened.
  std::optional<core::Json> contention;
  for (const auto& e : h.host->emitted())
    if (e.event == "capture-contention-changed") contention = e.payload;
  ASSERT_TRUE(contention);
  EXPECT_EQ((*contention)["phase"], "idle") << contention->dump();
}

// After the optimistic broadcast an account switch must not leave the pages (and the hotkeys) in
// recording.
TEST_F(StartTest, AccountSwitchAfterTheOptimisticBroadcastPublishesIdle) {
  services->session_error = "ACCOUNT_SWITCHING";
  auto r = start_recording(env, request({{"onboardingActive", true}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (RecordingError{RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING"}));
  auto states = h.states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["isRecording"], true);
  EXPECT_EQ(states[1]["isRecording"], false);
  EXPECT_EQ(*h.toggle, 0);
  EXPECT_EQ(h.presenters->lines().back(), "tray:false");
  EXPECT_EQ(services->mic_starts, 0);
  EXPECT_FALSE(s.capture.onboarding_recording_active->load());
}

TEST_F(StartTest, RequestSettingsAreNormalisedIntoTheState) {
  s.llm.current_translate_target.set(std::string("de"));
  s.llm.auto_mode_enabled.set(false);
  ASSERT_TRUE(start_recording(env, request({{"languages", {"English", "Japanese", "en"}},
                                            {"llmEnabled", true},
                                            {"llmMode", "assistant"},
                                            {"translateTargetLanguage", "not a language"},
                                            {"includeCallAudio", true}})));
  EXPECT_EQ(*s.asr.selected_languages.lock(), (std::vector<std::string>{"en", "ja"}));
  EXPECT_TRUE(s.dictation.multilingual_safety->load());
  EXPECT_EQ(*s.llm.current_llm_mode.lock(), "clean") << "no Agent pending and the assistant off";
  EXPECT_TRUE(*s.llm.current_llm_enabled.lock());
  EXPECT_EQ(*s.llm.current_translate_target.lock(), "de") << "a target that is no language changes nothing";
  EXPECT_EQ(services->mic_starts, 1) << "call audio asked for: the microphone alone records";
  EXPECT_EQ(services->light_cleanup_languages, (std::vector<std::vector<std::string>>{{"en", "ja"}}));
  finish_audio_task();
  s.clear_recording_session();

  s.assistant.assistant_enabled->store(true);
  ASSERT_TRUE(start_recording(
      env, request({{"llmEnabled", true}, {"llmMode", "Assistant"}, {"translateTargetLanguage", "French"}})));
  EXPECT_EQ(*s.llm.current_llm_mode.lock(), "assistant");
  EXPECT_EQ(*s.llm.current_translate_target.lock(), "fr");
  EXPECT_EQ(*s.asr.selected_languages.lock(), (std::vector<std::string>{"en", "ja"}))
      << "the stored selection";
  finish_audio_task();
  s.clear_recording_session();

  services->light_cleanup_error = "light clean-up store is locked";
  EXPECT_EQ(start_recording(env, request()).error().message, "light clean-up store is locked");
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
}

// A long previous recording's buffer is given back to the system; a short one is kept for reuse.
TEST_F(StartTest, LargeLeftoverBufferIsFreedSmallOneKeptForReuse) {
  struct Case {
    std::size_t leftover;
    bool freed;
  };
  for (const auto& c : {Case{2'000'000, true}, Case{1'048'576, true}, Case{500'000, false}}) {
    SCOPED_TRACE(c.leftover);
    s.capture.recording_samples.set(std::vector<float>(c.leftover, 0.1f));
    ASSERT_TRUE(start_recording(env, request()));
    {
      auto buffer = s.capture.recording_samples.lock();
      EXPECT_TRUE(buffer->empty());
      if (c.freed)
        EXPECT_LT(buffer->capacity(), c.leftover);
      else
        EXPECT_GE(buffer->capacity(), c.leftover);
    }
    finish_audio_task();
    s.clear_recording_session();
  }
}

TEST_F(StartTest, AccountSwitchInProgressRefusesBeforeAnySession) {
  for (const char* account : {"opening", "claim_required", "claiming"}) {
    services->account_state = account;
    auto r = start_recording(env, request());
    ASSERT_FALSE(r) << account;
    EXPECT_EQ(r.error(), (RecordingError{RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING"}));
  }
  EXPECT_EQ(s.session.recording_session_counter->load(), 0u);
  EXPECT_TRUE(h.states().empty()) << "nothing was announced";
  for (const char* account : {"locked", "signed_out", "ready"}) {
    services->account_state = account;
    ASSERT_TRUE(start_recording(env, request())) << account;
    finish_audio_task();
    s.clear_recording_session();
  }
}

// The account may switch while its history store opens; the recording then belongs to no account.
TEST_F(StartTest, AccountSwitchDuringTheStoreOpenTakesTheSessionBack) {
  services->make_work = [&]() -> std::expected<std::shared_ptr<accounts::session::Work>, RecordingError> {
    services->board->advance();
    return std::make_shared<accounts::session::Work>();
  };
  auto r = start_recording(env, request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (RecordingError{RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING"}));
  EXPECT_EQ(s.session.recording_session_id->load(), 0u) << "no session stays open";
  EXPECT_EQ(s.session.dictation_works.take_recording(), nullptr);
  auto states = h.states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.back()["isRecording"], false);
  EXPECT_EQ(services->mic_starts, 0);

  services->make_work = [] { return core::fail(RecordingErrorKind::Storage, "history store is locked"); };
  EXPECT_EQ(start_recording(env, request()).error().message, "history store is locked");

  services->make_work = [] { return std::make_shared<accounts::session::Work>(); };
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_NE(s.session.dictation_works.take_recording(), nullptr)
      << "the recording's work is held for the stop";
}

TEST_F(StartTest, RouteDecidesUploadFallbackAndLanguageModelPrewarm) {
  struct Case {
    const char* name;
    bool cloud_switch;
    bool llm_enabled;
    bool internal_draft;
    std::optional<bool> upload_expected;
    std::optional<std::string> fallback;
    std::vector<std::string> prewarms;
    std::expected<bool, RecordingError> upload = true;
  };
  const Case cases[] = {
      {"local", false, true, false, false, std::nullopt, {"recording_start_warmup"}},
      {"full cloud", true, true, false, true, "parakeet-local", {}},
      {"full cloud, the stop owns the session", true, true, false, true, "parakeet-local", {}, false},
      {"full cloud, upload failed",
       true,
       true,
       false,
       true,
       "parakeet-local",
       {},
       core::fail(RecordingErrorKind::Engine, "no network")},
      {"language model off", false, false, false, false, std::nullopt, {}},
      {"internal draft", false, true, true, false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *services = FakeStartServices{};
    services->fallback_model = "parakeet-local";
    services->upload_result = c.upload;
    s.llm.auto_mode_enabled.set(false);  // automatic mode would turn the language model on
    s.services.cloud_transcription_switch->store(c.cloud_switch);
    s.dictation.internal_draft_armed->store(c.internal_draft);
    s.dictation.internal_draft->store(c.internal_draft);
    s.dictation.asr_prompt_biasing.set(std::pair<std::uint64_t, std::string>{7, "old prompt"});
    ASSERT_TRUE(start_recording(env, request({{"llmEnabled", c.llm_enabled}, {"llmMode", "clean"}})));
    const auto id = s.session.recording_session_id->load();
    EXPECT_EQ(s.recording_cloud_asr_upload_expected_for_session(id), c.upload_expected);
    EXPECT_EQ(s.recording_local_fallback_for_session(id), c.fallback);
    EXPECT_EQ(services->prewarms, c.prewarms);
    EXPECT_EQ(services->uploads_begun,
              c.cloud_switch ? std::vector<std::uint64_t>{id} : std::vector<std::uint64_t>{})
        << "only a full-cloud route streams from the first sample";
    EXPECT_FALSE(s.dictation.asr_prompt_biasing.lock()->has_value());
    if (c.internal_draft) {
      EXPECT_EQ(s.dictation.internal_draft_session->load(), id);
      EXPECT_FALSE(s.dictation.internal_draft_armed->load());
    }
    finish_audio_task();
    s.clear_recording_session();
  }
}

TEST_F(StartTest, PhonemeWarmUpRunsBesideTheStart) {
  std::latch release(1);
  std::mutex m;
  std::vector<std::string> warmed;
  std::latch done(2);
  services->on_g2p = [&](std::string_view language) {
    release.wait();
    {
      std::lock_guard l(m);
      warmed.emplace_back(language);
    }
    done.count_down();
  };
  ASSERT_TRUE(start_recording(env, request())) << "the start never waits for the warm-up";
  release.count_down();
  done.wait();
  std::sort(warmed.begin(), warmed.end());
  EXPECT_EQ(warmed, (std::vector<std::string>{"", "en"})) << "the primary engine, then the only language";

  EXPECT_EQ(g2p_warmup_languages({"fr"}), std::vector<std::string>{"fr"});
  EXPECT_TRUE(g2p_warmup_languages({"fr", "de"}).empty());
}

TEST_F(StartTest, StartClearsWhatThePreviousRecordingLeft) {
  s.llm.llm_prefill_snapshot.set(core::Json{{"slot", 0}});
  std::stop_source standby;
  s.llm.standby_prefill_cancel.set(standby);
  s.session.recording_app_context.set(AppContextRecord{"Old", "", 0, std::nullopt, 0});
  s.assistant.agent_conversation.set(core::Json{{"state", "open"}});
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_FALSE(s.llm.llm_prefill_snapshot.lock()->has_value());
  EXPECT_TRUE(standby.stop_requested());
  EXPECT_FALSE(s.session.recording_app_context.lock()->has_value());
  EXPECT_FALSE(agent_conversation_exists(s)) << "a dictation over a live Agent panel discards it";
  finish_audio_task();

  s.assistant.agent_conversation.set(core::Json{{"state", "open"}});
  s.set_pending_recording_kind(RecordingKind::AgentRefine);
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_TRUE(agent_conversation_exists(s)) << "an agent refine keeps it";
}

TEST_F(StartTest, ChunksFlowUntilTheStopAndTheDrainKeepsTheLastWords) {
  ASSERT_TRUE(start_recording(env, request()));
  send(1600);
  send(1600);
  std::optional<TaskHandle> handle = *s.capture.recording_audio_task.lock();
  handle->stop->request_stop();
  send(800);  // the capture's last callback, after the stop
  finish_audio_task();
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 4000u);
  EXPECT_EQ(*s.capture.recording_audio_level.lock(), 0.0f);
  bool level = false;
  for (auto& e : h.host->emitted()) level |= e.event == "recording-audio-level";
  EXPECT_TRUE(level);
}

TEST_F(StartTest, PausedAudioIsLeftOutOfBufferAndFeedWithLevelZero) {
  CommandTable table;
  register_pause_commands(table, h.state);
  auto session = s.begin_recording_session();
  AudioTaskCounters counters;
  audio::capture::VoiceVisualLevelMeter meter(16000);
  std::size_t fed = 0;
  AudioFeedSink sink = [&](std::uint64_t, std::span<const float> samples) { fed += samples.size(); };
  AudioChunkContext ctx{s, session, counters, meter, sink};
  auto chunk = [](std::size_t n) { return std::vector<float>(n, 0.3f); };

  EXPECT_TRUE(handle_recording_audio_chunk(ctx, chunk(100), false));
  EXPECT_GT(*s.capture.recording_audio_level.lock(), 0.0f);
  ASSERT_TRUE(table.invoke("main", "pause_recording", core::Json::object()));
  ASSERT_TRUE(table.invoke("main", "pause_recording", core::Json::object())) << "idempotent";
  handle_recording_audio_chunk(ctx, chunk(200), false);
  EXPECT_EQ(*s.capture.recording_audio_level.lock(), 0.0f);
  ASSERT_TRUE(table.invoke("main", "resume_recording", core::Json::object()));
  handle_recording_audio_chunk(ctx, chunk(50), false);
  handle_recording_audio_chunk(ctx, chunk(25), true);  // draining: buffer only
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 175u);
  EXPECT_EQ(fed, 150u);
  EXPECT_EQ(counters.samples_skipped_paused.load(), 200u);
  EXPECT_EQ(counters.chunks_buffered.load(), 3u);

  s.begin_recording_session();  // a newer session: chunks of the old one are dropped
  EXPECT_FALSE(handle_recording_audio_chunk(ctx, chunk(10), true));
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 175u);

  ASSERT_TRUE(pause_recording(s));
  s.clear_recording_session();
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_FALSE(*s.capture.recording_paused.lock()) << "a start clears a pause left by the previous recording";
  finish_audio_task();
  s.capture.recording_paused.poison_for_tests();
  EXPECT_EQ(resume_recording(s).error(),
            (RecordingError{RecordingErrorKind::Internal, "poisoned lock: another task failed inside"}));
}

TEST_F(StartTest, StartCueIsMaskedUntilShortlyBeforeTheFirstSpeech) {
  auto session = s.begin_recording_session();
  AudioTaskCounters counters;
  audio::capture::VoiceVisualLevelMeter meter(16000);
  AudioFeedSink sink;
  auto fresh_guard = [&] {
    StartCueGuard g;
    g.active = true;
    g.deadline = h.clock->now() + kStartCueMask;
    return g;
  };
  auto quiet = std::vector<float>(1600, 0.0005f);
  auto speech_at_800 = std::vector<float>(1600, 0.0005f);
  std::fill(speech_at_800.begin() + 800, speech_at_800.end(), 0.2f);

  auto guard = fresh_guard();
  AudioChunkContext ctx{s, session, counters, meter, sink, nullptr, &guard};
  for (int i = 0; i < 3; ++i) handle_recording_audio_chunk(ctx, quiet, false);
  EXPECT_TRUE(s.capture.recording_samples.lock()->empty()) << "held back while the cue may play";
  handle_recording_audio_chunk(ctx, speech_at_800, false);
  EXPECT_FALSE(guard.active);
  // First speech at 5600; 90 ms (1440 samples) of lead is kept.
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 6400u - (5600u - 1440u));
  handle_recording_audio_chunk(ctx, quiet, false);
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 2240u + 1600u) << "fed directly afterwards";

  s.capture.recording_samples.set({});
  guard = fresh_guard();
  handle_recording_audio_chunk(ctx, quiet, false);
  h.clock->advance(kStartCueMask);
  handle_recording_audio_chunk(ctx, quiet, false);
  EXPECT_FALSE(guard.active) << "no speech by the deadline: the cue audio is dropped";
  EXPECT_TRUE(s.capture.recording_samples.lock()->empty());

  guard = fresh_guard();
  handle_recording_audio_chunk(ctx, quiet, false);
  handle_recording_audio_chunk(ctx, quiet, true);  // the stop came before any speech
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 3200u)
      << "a short recording keeps what was held back";
}

TEST(AudioTaskCounterTest, CountersSaturate) {
  std::atomic<std::uint64_t> c{std::numeric_limits<std::uint64_t>::max() - 1};
  saturating_add(c, 5);
  EXPECT_EQ(c.load(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(StartTest, StopSideDrainWaitsForTheTaskOnTheClock) {
  EXPECT_EQ(drain_recording_audio_task(s), DrainOutcome::NotRunning);
  ASSERT_TRUE(start_recording(env, request()));
  send(1000, 0.5f);  // speech just before the stop: the drain grace is 180 ms
  EXPECT_EQ(tivro::testing::run_advancing(*h.clock, {.step = 20ms, .settle = 20ms},
                                          [&] { return drain_recording_audio_task(s); }),
            DrainOutcome::Drained);
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 1000u);
  EXPECT_FALSE(s.capture.recording_audio_task.lock()->has_value());
}

TEST_F(StartTest, ParseRequestDefaultsAndErrors) {
  auto r = request();
  EXPECT_EQ(r.max_duration_s, 1800u);
  EXPECT_EQ(r.quality, "balanced");
  EXPECT_EQ(r.llm_mode, "clean");
  EXPECT_FALSE(r.is_push_to_talk());
  EXPECT_EQ(
      parse_start_request(core::Json{{"model", "m"}}).error(),
      (RecordingError{RecordingErrorKind::InvalidRequest, "invalid start request: 'profile' is required"}));
  EXPECT_FALSE(parse_start_request(core::Json{{"profile", "p"}, {"model", "m"}, {"triggerMode", "tap"}}));
  EXPECT_FALSE(parse_start_request(core::Json{{"profile", "p"}, {"model", "m"}, {"maxDurationS", -5}}));
}

TEST(StartPolicyTest, PipelineDeviceMatchAndStartCueMask) {
  using P = RecordingAudioPipeline;
  EXPECT_EQ(resolve_recording_audio_pipeline(std::nullopt, "hold"), P::Other);
  EXPECT_EQ(resolve_recording_audio_pipeline("Meeting", std::nullopt), P::Meeting);
  EXPECT_EQ(resolve_recording_audio_pipeline("PUSH-TO-TALK", "hold"), P::PushToTalkDefaultRoute);
  EXPECT_EQ(resolve_recording_audio_pipeline("push-to-talk", "hands-free"), P::Other);
  EXPECT_EQ(resolve_recording_audio_pipeline("quick-transcript", "hold"), P::Other);

  EXPECT_TRUE(resolved_device_matches_request("x", std::string("UID1"), "other", std::string("UID1")));
  EXPECT_FALSE(resolved_device_matches_request(std::nullopt, std::string("UID1"), "a", std::string("uid1")));
  EXPECT_TRUE(resolved_device_matches_request(std::string("USB Mic"), std::nullopt, std::string("usb mic"),
                                              std::nullopt));
  EXPECT_FALSE(
      resolved_device_matches_request(std::string("USB Mic"), std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(resolved_device_matches_request(std::nullopt, std::nullopt, std::nullopt, std::nullopt));

  EXPECT_FALSE(should_apply_backend_startup_mask(true, "push-to-talk"));
  EXPECT_FALSE(should_apply_backend_startup_mask(true, "Quick-Transcript"));
  EXPECT_TRUE(should_apply_backend_startup_mask(true, "meeting"));
  EXPECT_TRUE(should_apply_backend_startup_mask(true, std::nullopt));
  EXPECT_FALSE(should_apply_backend_startup_mask(false, "meeting"));

  using audio::macos::InputTransport;
  using K = audio::macos::InputTransportKind;
  EXPECT_EQ(capture_channel_policy(InputTransport{K::BuiltIn, 0}), "strongest_channel");
  for (auto t : {std::optional(InputTransport{K::Usb, 0}), std::optional(InputTransport{K::Bluetooth, 0}),
                 std::optional(InputTransport{K::Aggregate, 0}), std::optional<InputTransport>()})
    EXPECT_EQ(capture_channel_policy(t), "adaptive_average_with_strongest_fallback");
  EXPECT_EQ(input_transport_name(std::nullopt), "unknown");
  EXPECT_EQ(input_transport_name(InputTransport{K::ContinuityCaptureWireless, 0}),
            "continuity-capture-wireless");
}

}  // namespace
}  // namespace tivro::commands::recording

namespace tivro::commands::recording {
namespace {

TEST_F(StartTest, CapturePreparationDecidesRouteModelAndDictionary) {
  struct Case {
    const char* name;
    bool cloud_switch;
    std::expected<bool, RecordingError> upload;
    std::string primary_model;
    bool cloud_at_start;
    LocalRouteWarmupFlags route;
  };
  const Case cases[] = {
      {"local", false, true, "whisper-small", false, {true, true, true}},
      {"full cloud streaming", true, true, "whisper-small", true, {}},
      {"full cloud, upload refused", true, false, "parakeet-local", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *services = FakeStartServices{};
    services->fallback_model = "parakeet-local";
    services->upload_result = c.upload;
    s.session.regional_finalize_contexts.set({});
    s.llm.auto_mode_enabled.set(false);
    s.services.cloud_transcription_switch->store(c.cloud_switch);
    s.dictation.capture_startup_cancel->store(true);
    s.dictation.preview_active->store(true);
    s.dictation.translate_to_english->store(true);
    s.asr.live_preview_enabled->store(true);
    ASSERT_TRUE(start_recording(env, request({{"profile", "de"},
                                              {"languages", {"de"}},
                                              {"recordingType", "professional-note"},
                                              {"llmEnabled", true},
                                              {"llmMode", "clean"}})));
    const auto id = s.session.recording_session_id->load();
    ASSERT_TRUE(services->prepared);
    const auto& p = *services->prepared;
    EXPECT_EQ(p.session_id, id);
    EXPECT_EQ(p.max_duration_s, 1800u);
    EXPECT_EQ(p.cloud_transcription_at_start, c.cloud_at_start);
    EXPECT_EQ(p.upload_started, c.cloud_at_start && c.upload.value_or(false));
    EXPECT_EQ(p.route, c.route);
    EXPECT_EQ(p.primary.model, c.primary_model);
    EXPECT_EQ(p.primary.differs, c.primary_model != "whisper-small");
    EXPECT_EQ(p.primary.live_capture_required, c.primary_model == "parakeet-local");
    EXPECT_EQ(p.dictionary_languages, std::vector<std::string>{"de"});
    EXPECT_EQ(p.preview_language_hint, "de");
    EXPECT_TRUE(p.wishes.preview_wanted);
    EXPECT_FALSE(s.dictation.capture_startup_cancel->load())
        << "a cancel of an earlier start must not stop this one";
    EXPECT_FALSE(s.dictation.preview_active->load());
    EXPECT_FALSE(s.dictation.translate_to_english->load());
    EXPECT_EQ(*s.dictation.recording_start_cue_mark.lock(), std::optional(true));
    if (c.cloud_at_start) {
      ASSERT_TRUE(p.dictionary_entries);
      EXPECT_EQ(p.dictionary_entries->wait(), core::Json::array({"Tivro"}));
      ASSERT_TRUE(services->prompt_context);
      EXPECT_EQ(services->prompt_context->app_version, "9.9.9");
      EXPECT_EQ(services->prompt_context->recording_kind, "professional_note");
      EXPECT_EQ(services->prompt_context->dictionary_entries_receiver, p.dictionary_entries);
      // The prepared finalize context is stored beside the start, for this session.
      ASSERT_TRUE(p.finalize_context_task);
      ASSERT_TRUE(p.finalize_context_task->wait());
      EXPECT_EQ(s.session.regional_finalize_contexts.lock()->at(id),
                (core::Json{{"dictionary_entries", {"Tivro"}}}));
    } else {
      EXPECT_FALSE(p.dictionary_entries) << "a local recording reads no dictionary at start";
      EXPECT_TRUE(services->dictionary_reads.empty());
      EXPECT_FALSE(services->prompt_context);
    }
    finish_audio_task();
    s.clear_recording_session();
  }
}

TEST_F(StartTest, AssistantSessionIsFreshAndAnAssistantCaptureReportsItsReference) {
  struct Case {
    const char* name;
    bool assistant_on;
    bool snapshot;
    std::vector<std::string> calls;
    std::optional<core::Json> event;
  };
  const Case cases[] = {
      {"a dictation", false, false, {"reference snapshot:plain"}, std::nullopt},
      {"an assistant capture with its reference",
       true,
       true,
       {"reference snapshot:assistant", "mark assistant capture"},
       core::Json{{"event", "assistant_capture_completed"},
                  {"outcome", "flat"},
                  {"reason", "captured"},
                  {"time_bucket", "<100ms"},
                  {"app", "mail"}}},
      {"an assistant capture without one",
       true,
       false,
       {"reference snapshot:assistant", "mark assistant capture"},
       core::Json{{"event", "assistant_capture_completed"},
                  {"outcome", "abstained"},
                  {"reason", "no_context"},
                  {"time_bucket", "<100ms"},
                  {"app", "mail"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *services = FakeStartServices{};
    s.assistant.assistant_enabled->store(c.assistant_on);
    s.assistant.assistant_session.set(core::Json{{"session_id", 99}, {"reference_snapshot", "old"}});
    const bool snapshot = c.snapshot;
    services->on_reference_snapshot = [snapshot](AppState& state, bool) {
      if (snapshot)
        (*state.assistant.assistant_session.lock())["reference_snapshot"] = core::Json{{"app", "Mail"}};
    };
    const auto before = h.host->emitted().size();
    ASSERT_TRUE(start_recording(env, request({{"llmEnabled", true}, {"llmMode", "assistant"}})));
    const auto id = s.session.recording_session_id->load();
    EXPECT_EQ((*s.assistant.assistant_session.lock())["session_id"], id) << "the session of this recording";
    if (!c.snapshot) {
      EXPECT_FALSE(s.assistant.assistant_session.lock()->contains("reference_snapshot"))
          << "nothing of the last one";
    }
    std::vector<std::string> assistant_calls;
    for (const auto& call : services->calls)
      if (call.starts_with("reference") || call.starts_with("mark")) assistant_calls.push_back(call);
    EXPECT_EQ(assistant_calls, c.calls);
    std::optional<core::Json> event;
    auto emitted = h.host->emitted();
    for (auto i = before; i < emitted.size(); ++i)
      if (emitted[i].event == "assistant-quality-event") event = emitted[i].payload;
    EXPECT_EQ(event, c.event);
    finish_audio_task();
    s.clear_recording_session();
  }
}

TEST_F(StartTest, StartPreparesTheSourceAppAndAFreshContextAndStoresTheDetectedOne) {
  const AppContextRecord old{"Old", "com.example.old", 1, std::nullopt, 0};
  const AppContextRecord mail{"Mail", "com.apple.mail", 2, std::nullopt, 2};
  s.session.detected_app_context.set(old);
  s.session.recording_app_context.set(old);
  s.session.recording_context_generation->store(4);
  services->frontmost = mail;
  std::optional<AppContextRecord> detected_during, recording_during;
  services->at_stage = [&](std::string_view label) {
    if (label != "before activating microphone") return;
    detected_during = *s.session.detected_app_context.lock();
    recording_during = *s.session.recording_app_context.lock();
  };
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_FALSE(detected_during) << "the previous recording's context is cleared at start";
  EXPECT_FALSE(recording_during);
  EXPECT_EQ(s.session.recording_context_generation->load(), 5u)
      << "a new context generation for this recording";
  EXPECT_EQ(*s.session.recording_app_context.lock(), mail);
  EXPECT_EQ(*s.session.detected_app_context.lock(), mail);
  EXPECT_EQ(h.states().back()["contextId"], 5);
  const std::vector<std::string> first{"close edit windows", "focus source:recording-start",
                                       "clear assistant marks"};
  ASSERT_GE(services->calls.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(services->calls.begin(), services->calls.begin() + 3), first);
  EXPECT_NE(std::find(services->calls.begin(), services->calls.end(), "warm accessibility cache"),
            services->calls.end());
  finish_audio_task();
  s.clear_recording_session();

  s.session.recording_context_generation->store(~std::uint64_t{0});
  services->frontmost.reset();
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_EQ(s.session.recording_context_generation->load(), ~std::uint64_t{0}) << "the generation saturates";
  EXPECT_FALSE(s.session.detected_app_context.lock()->has_value());
}

TEST_F(StartTest, EscapeThatCannotBeRegisteredStillStartsTheRecording) {
  services->escape_error = "key in use";
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_EQ(services->mic_starts, 1);
  EXPECT_EQ(s.session.recording_session_id->load(), 1u);
  EXPECT_EQ(*h.toggle, 1) << "the unified toggle is still primed";
}

// Records the window operations of the start.
class LoggedWindows final : public StartOverlayWindows {
 public:
  std::vector<std::string> calls;
  bool notch = false;
  std::expected<void, RecordingError> hide_mode_picker_overlay() override {
    calls.emplace_back("hide mode picker");
    return {};
  }
  std::expected<void, RecordingError> hide_assistant_panel_overlay() override {
    calls.emplace_back("hide assistant panel");
    return {};
  }
  void hide_cleanup_slow_overlay() override { calls.emplace_back("hide clean-up-slow"); }
  MainThreadResult show_floating_recorder() override {
    calls.emplace_back("show floating recorder");
    return std::expected<void, RecordingError>{};
  }
  MainThreadResult hide_floating_recorder() override {
    calls.emplace_back("hide floating recorder");
    return std::expected<void, RecordingError>{};
  }
  bool native_notch_enabled() override { return notch; }
  std::expected<void, RecordingError> show_native_notch() override {
    calls.emplace_back("show notch");
    return {};
  }
  void hide_notch_mode_picker() override { calls.emplace_back("hide notch mode picker"); }
  void hide_notch() override { calls.emplace_back("hide notch"); }
};

// The full default overlay path: the fake's own hide_overlays is left out on purpose.
class WindowedServices final : public StartServices {
 public:
  std::shared_ptr<LoggedWindows> windows = std::make_shared<LoggedWindows>();
  std::optional<std::string> decoder_error;
  audio::capture::ChunkSender sender;
  std::expected<std::uint32_t, RecordingError> start_microphone(const MicrophonePlan&,
                                                                audio::capture::ChunkSender s) override {
    sender = std::move(s);
    return 16000u;
  }
  void stop_microphone() override {}
  std::expected<void, RecordingError> start_decoders(std::uint64_t) override {
    if (decoder_error) return core::fail(RecordingErrorKind::Engine, *decoder_error);
    return {};
  }
  std::string account_data_state() override { return "ready"; }
  std::shared_ptr<core::records::RevocationBoard> board = std::make_shared<core::records::RevocationBoard>();
  accounts::session::SessionGuard capture_session_guard() override {
    return accounts::session::SessionGuard::capture_on(board);
  }
  StartOverlayWindows* overlay_windows() override { return windows.get(); }
};

TEST_F(StartTest, OverlaysAtStartFollowTheRecordingKind) {
  struct Case {
    const char* name;
    core::Json request;
    bool notch;
    std::optional<std::string> decoder_error;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> prestart{"hide mode picker", "hide assistant panel", "hide clean-up-slow"};
  auto with = [&](std::vector<std::string> more) {
    auto all = prestart;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"dictation", core::Json::object(), false, std::nullopt, with({"show floating recorder"})},
      {"dictation with the notch", core::Json::object(), true, std::nullopt, with({"show notch"})},
      {"professional note",
       {{"recordingType", "professional-note"}},
       false,
       std::nullopt,
       with({"hide floating recorder"})},
      {"a failed start hides what it showed", core::Json::object(), false, "decoder failed",
       with({"show floating recorder", "hide floating recorder", "hide notch"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto windowed = std::make_shared<WindowedServices>();
    windowed->windows->notch = c.notch;
    windowed->decoder_error = c.decoder_error;
    StartEnvironment wenv{h.app, h.state, windowed, &runtime};
    auto r = start_recording(wenv, request(c.request));
    EXPECT_EQ(r.has_value(), !c.decoder_error);
    EXPECT_EQ(windowed->windows->calls, c.calls);
    finish_audio_task();
    s.clear_recording_session();
  }
}
TEST_F(StartTest, PreviewDecoderStartsOnlyWhenWantedAndItsFailureEndsTheStart) {
  struct Case {
    const char* name;
    bool live_preview;
    std::optional<std::string> type;
    std::expected<bool, RecordingError> result;
    bool asked;
    bool active;
  };
  const Case cases[] = {
      {"live preview wanted", true, std::nullopt, true, true, true},
      {"decoder unavailable", true, std::nullopt, false, true, false},
      {"a meeting wants none", true, "meeting", true, false, false},
      {"preview off", false, std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *services = FakeStartServices{};
    services->preview_result = c.result;
    s.asr.live_preview_enabled->store(c.live_preview);
    s.llm.auto_mode_enabled.set(false);
    core::Json extra = core::Json::object();
    if (c.type) extra["recordingType"] = *c.type;
    ASSERT_TRUE(start_recording(env, request(extra)));
    EXPECT_EQ(services->preview_starts.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(s.dictation.preview_active->load(), c.active);
    finish_audio_task();
    s.clear_recording_session();
  }

  *services = FakeStartServices{};
  services->preview_result = core::fail(RecordingErrorKind::Engine, "preview model failed to start");
  s.asr.live_preview_enabled->store(true);
  auto r = start_recording(env, request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "preview model failed to start");
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
  EXPECT_EQ(services->mic_stops, 1);
  EXPECT_EQ(services->decoder_starts, 0) << "the primary decoder is never started after it";
  EXPECT_EQ(services->decoder_stops, 0);
  EXPECT_EQ(h.states().back()["isRecording"], false);

  *services = FakeStartServices{};
  services->preview_result = true;
  services->decoder_error = "primary decoder failed";
  ASSERT_FALSE(start_recording(env, request()));
  EXPECT_EQ(services->decoder_stops, 1) << "the running preview decoder is stopped with the failed start";
}

TEST_F(StartTest, AnUndoneStartLeavesNoPreparedFinalizeContext) {
  s.services.cloud_transcription_switch->store(true);
  services->decoder_error = "decoder failed";
  bool stored_before_failure = false;
  services->at_stage = [&](std::string_view label) {
    if (label != "before activating microphone" || !services->prepared) return;
    ASSERT_TRUE(services->prepared->finalize_context_task);
    ASSERT_TRUE(services->prepared->finalize_context_task->wait());
    stored_before_failure = !s.session.regional_finalize_contexts.lock()->empty();
  };
  auto r = start_recording(env, request({{"recordingType", "professional-note"}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(stored_before_failure);
  EXPECT_TRUE(s.session.regional_finalize_contexts.lock()->empty());
}

}  // namespace
}  // namespace tivro::commands::recording
