// A dictation through the real launch on the simulated platform: a hold shortcut pressed on the
// simulated keyboard reaches the shared hotkey handler, whose backend fallback runs the toggle start
// entry of the recording commands, the hotkey start flow and the dictation start, so the microphone
// runs on the simulated audio devices and the pages hear "recording-state-changed". The release
// reaches the toggle stop entry: the stop pipeline turns the recording into text on the loaded speech
// model and the paste run puts it into the focused field of the application the dictation began in.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <streambuf>

#include "app/asr/engines/whisper_cpp.h"
#include "app/asr/streaming.h"
#include "app/hotkey/key_sources.h"
#include "app/hotkey/state.h"
#include "app/platform/sim_audio_devices.h"
#include "app/platform/sim_desktop.h"
#include "app/platform/sim_keyboard.h"
#include "app/program/commands.h"
#include "app/program/hotkeys.h"
#include "app/service_handler.h"
#include "tests/support/program_harness.h"
#include "tests/support/whisper_model.h"

namespace tivro {
namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr std::int64_t kF13 = 105;
// Every wait below ends as soon as its condition holds.
constexpr auto kEventLimit = 10s;

// The host's event stream: every line the simulated host writes (events, answers, dialogs), parsed,
// with waits for a line that matches.
class EventStream final : public std::streambuf {
 public:
  // Waits until a line after the first `after` lines matches; returns its index.
  std::optional<std::size_t> wait_for(const std::function<bool(const Json&)>& matches,
                                      std::size_t after = 0) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, kEventLimit, [&] {
      for (std::size_t i = after; i < lines_.size(); ++i)
        if (matches(lines_[i])) {
          found = i;
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits for a "recording-state-changed" whose isRecording is `recording`.
  std::optional<std::size_t> wait_for_recording(bool recording, std::size_t after = 0) {
    return wait_for(
        [recording](const Json& line) {
          return line.value("event", "") == "recording-state-changed" &&
                 line["payload"].value("isRecording", !recording) == recording;
        },
        after);
  }
  // Waits for the recorder to be idle again: neither recording nor processing.
  std::optional<std::size_t> wait_for_idle(std::size_t after = 0) {
    return wait_for(
        [](const Json& line) {
          return line.value("event", "") == "recording-state-changed" &&
                 line["payload"]["isRecording"] == false && line["payload"]["isProcessing"] == false;
        },
        after);
  }
  std::optional<std::size_t> wait_for_event(std::string_view name, std::size_t after = 0) {
    return wait_for([name](const Json& line) { return line.value("event", "") == name; }, after);
  }
  // Waits for the start's last broadcast: recording, with the application the recording belongs to.
  std::optional<std::size_t> wait_for_recording_started(std::size_t after = 0) {
    return wait_for(
        [](const Json& line) {
          return line.value("event", "") == "recording-state-changed" &&
                 line["payload"]["isRecording"] == true && line["payload"]["appName"].is_string();
        },
        after);
  }
  std::vector<std::string> event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.contains("event")) out.push_back(line["event"].get<std::string>());
    return out;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    if (c != '\n') {
      pending_.push_back(static_cast<char>(c));
      return c;
    }
    if (auto parsed = core::parse_json(pending_)) lines_.push_back(std::move(*parsed));
    pending_.clear();
    changed_.notify_all();
    return c;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::vector<Json> lines_;
};

// Where the simulated host writes: kept apart from the program so that it outlives the host.
struct HostEventStream {
  EventStream events;
  std::ostream event_out{&events};
};

// The simulated desktop, keyboard and audio devices run on real time, as the program runs them: the
// hotkey path's delays, the audio task's drain and the paste's limits all pass by themselves. The
// test's work runs on a thread of its own once the commands are registered.
class HotkeyDictation : public ::testing::Test, protected HostEventStream, protected testing::ProgramHarness {
 protected:
  HotkeyDictation()
      : ProgramHarness(platform::make_simulated_platform(platform::TimeSource::System), &event_out) {}

  void SetUp() override {
    // A microphone the capture starts on, and an application with a text field in front.
    auto mic = platform.sim_audio_devices->add_device(
        {.name = "Built-in Microphone", .signal = platform::SimSignal::sine(220, 0.3f)});
    platform.sim_audio_devices->set_default_input(mic);
    editor_pid = platform.sim_desktop->launch({.bundle_id = "com.apple.TextEdit", .name = "TextEdit"});
    platform.sim_desktop->set_frontmost(editor_pid);
  }
  // Registers F13 as the hold shortcut (Fn stays the hands-free one).
  void register_hold_shortcut() {
    ASSERT_TRUE(platform.sim_keyboard->wait_for_sources(1, 1));
    auto registered =
        call("register_recording_hotkeys", Json{{"toggleHotkeyString", "Fn"}, {"holdHotkeyString", "F13"}});
    ASSERT_TRUE(registered) << commands::error_to_json(registered.error()).dump();
  }
  void press_hold() {
    platform.sim_keyboard->post({platform::CgEventType::KeyDown, kF13, 0, 0, 0});
    ASSERT_TRUE(platform.sim_keyboard->wait_until_idle());
  }
  void release_hold() {
    platform.sim_keyboard->post({platform::CgEventType::KeyUp, kF13, 0, 0, 0});
    ASSERT_TRUE(platform.sim_keyboard->wait_until_idle());
  }

  // The speech model the stop recognises with: the stand-in runtime hears `text` in any sound.
  void load_speech_model(AppState& state, const std::string& text) {
    auto engine = std::make_unique<asr::engines::WhisperCppEngine>(
        core::asr::EngineConfig{.use_gpu = false, .n_threads = 1, .model_id = "whisper-test"});
    auto model =
        tivro::testing::write_whisper_model(tmp / "models" / "m.gguf", {{"text", text}, {"language", "en"}});
    ASSERT_TRUE(engine->load_model(core::asr::ModelFiles{model, {}, "gguf", "whisper-test"}));
    auto decoder = asr::AsrStreamingDecoder::create(std::move(engine), asr::dictation_decoder_config());
    ASSERT_TRUE(decoder);
    state.asr.asr_streaming_decoder.set(std::shared_ptr<asr::AsrStreamingDecoder>(std::move(*decoder)));
    state.asr.current_model.set("whisper-test");
  }

  // The recording runs: microphone on, session open, capture reserved, hotkey side recording.
  void expect_recording(AppState& state) {
    EXPECT_EQ(platform.sim_audio_devices->playing_streams(), 1u)
        << "the microphone runs on the simulated device";
    EXPECT_NE(state.session.recording_session_id->load(), 0u);
    EXPECT_EQ(state.capture_job_work(), capture_jobs::CaptureJobKind::Dictation);
    EXPECT_TRUE(toggle_active(state));
  }
  // The recording is over and nothing of it holds on: the next dictation can start.
  void expect_ended(AppState& state) {
    EXPECT_EQ(platform.sim_audio_devices->playing_streams(), 0u) << "the microphone is off after the stop";
    EXPECT_EQ(state.session.recording_session_id->load(), 0u);
    EXPECT_FALSE(state.capture_job_work()) << "the capture slot is free for the next dictation";
    EXPECT_FALSE(toggle_active(state));
  }

  static bool toggle_active(AppState& state) {
    return state.hotkey.unified_hotkey_state->with_monitor(
        [](hotkey::HotkeyMonitor* m) { return m != nullptr && m->is_toggle_active(); });
  }

  std::int32_t editor_pid = 0;
};

TEST_F(HotkeyDictation, AHeldShortcutDictatesIntoTheFocusedField) {
  platform.sim_desktop->set_field_text(editor_pid, "Dear Ann, ");
  platform.sim_desktop->user_copy({platform::ClipboardItem{{{"public.utf8-plain-text", "the user's copy"}}}});
  const auto user_clipboard = platform.sim_desktop->items();
  ASSERT_EQ(
      launch([&](AppState& state) {
        load_speech_model(state, "see you at noon");
        register_hold_shortcut();
        press_hold();
        // The page never answers the press: the backend's fallback runs the toggle start entry.
        auto recording = events.wait_for_recording(true);
        ASSERT_TRUE(recording) << "no recording state with isRecording true";
        ASSERT_TRUE(events.wait_for_recording_started(*recording)) << "the start did not finish";
        expect_recording(state);
        // The recording belongs to the application in front, which is also where the text goes.
        auto source = state.services.service_handler->get_source_app_info();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->pid, editor_pid);
        // The user looks at another application while speaking; the text still goes back.
        const auto other = platform.sim_desktop->launch({.bundle_id = "com.apple.finder", .name = "Finder"});
        platform.sim_desktop->set_frontmost(other);
        ASSERT_TRUE(events.wait_for_event("recording-audio-level", *recording));

        release_hold();
        // After the confirmed release the page calls the toggle stop entry and gets its answer.
        ASSERT_TRUE(events.wait_for_event("hold-stop-recording", *recording));
        auto stopped = call("handle_toggle_stop_recording", Json{{"triggerMode", "hold"}});
        ASSERT_TRUE(stopped) << commands::error_to_json(stopped.error()).dump();
        EXPECT_EQ((*stopped)["transcriptDetected"], true) << stopped->dump();
        EXPECT_NE((*stopped)["finalText"].get<std::string>().find("see you at noon"), std::string::npos);
        EXPECT_EQ((*stopped)["paste"]["method"], "AutoPaste") << stopped->dump();
        EXPECT_EQ((*stopped)["paste"]["success"], true);
        const auto field = platform.sim_desktop->field_text(editor_pid);
        EXPECT_TRUE(field.starts_with("Dear Ann, ")) << field;
        EXPECT_NE(field.find("see you at noon"), std::string::npos) << field;
        EXPECT_EQ(platform.sim_desktop->frontmost_pid(), editor_pid) << "focus went back to the source";
        EXPECT_EQ(platform.sim_desktop->field_text(other), "");
        ASSERT_TRUE(events.wait_for_idle(*recording));
        expect_ended(state);
        wiring->paste.run->wait_for_proof_tasks();
        wiring->paste.run->dictation_clipboard().wait_for_restore_tasks();
        EXPECT_EQ(platform.sim_desktop->items(), user_clipboard) << "the user's clipboard came back";
      }),
      0);
  const auto names = events.event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "hold-start-recording"), names.end());
}

TEST_F(HotkeyDictation, APageStartedDictationIsDeliveredToTheApplicationInFront) {
  ASSERT_EQ(launch([&](AppState& state) {
              load_speech_model(state, "typed by voice");
              auto started = call("start_recording", Json{{"profile", "auto"}, {"model", "whisper-test"}});
              ASSERT_TRUE(started) << commands::error_to_json(started.error()).dump();
              expect_recording(state);
              // The microphone has heard something before the user stops.
              ASSERT_TRUE(events.wait_for_event("recording-audio-level"));
              auto stopped = call("handle_toggle_stop_recording");
              ASSERT_TRUE(stopped) << commands::error_to_json(stopped.error()).dump();
              EXPECT_EQ((*stopped)["paste"]["method"], "AutoPaste") << stopped->dump();
              EXPECT_NE(platform.sim_desktop->field_text(editor_pid).find("typed by voice"),
                        std::string::npos);
              expect_ended(state);

              // A second start while the capture is taken by another job is refused with its code.
              state.assistant.meeting_capture_active->store(true);
              auto refused = call("start_recording", Json{{"profile", "auto"}, {"model", "whisper-test"}});
              ASSERT_FALSE(refused);
              EXPECT_EQ(commands::error_to_json(refused.error())["code"], "capture_contention_blocked");
              state.assistant.meeting_capture_active->store(false);
            }),
            0);
}

TEST_F(HotkeyDictation, ARecordingWhoseStopFailsStillEndsAndTheNextPressStartsAgain) {
  ASSERT_EQ(launch([&](AppState& state) {
              // No speech model is loaded, so the stop cannot recognise what was said.
              register_hold_shortcut();
              press_hold();
              auto recording = events.wait_for_recording(true);
              ASSERT_TRUE(recording);
              ASSERT_TRUE(events.wait_for_recording_started(*recording));
              expect_recording(state);
              release_hold();
              ASSERT_TRUE(events.wait_for_event("hold-stop-recording", *recording));
              auto stopped = call("handle_toggle_stop_recording", Json{{"triggerMode", "hold"}});
              ASSERT_FALSE(stopped);
              const auto error = commands::error_to_json(stopped.error());
              EXPECT_EQ(error["code"], "recording_toggle_stop_failed") << error.dump();
              EXPECT_FALSE(error["message"].get<std::string>().empty());
              auto idle = events.wait_for_idle(*recording);
              ASSERT_TRUE(idle) << "no idle recording state after the failed stop";
              expect_ended(state);

              // The next press records again, the start and the stop being free to run once more.
              press_hold();
              auto again = events.wait_for_recording(true, *idle);
              ASSERT_TRUE(again) << "a second dictation starts after the failed one";
              ASSERT_TRUE(events.wait_for_recording_started(*again));
              expect_recording(state);
              release_hold();
              ASSERT_TRUE(events.wait_for_event("hold-stop-recording", *again));
              EXPECT_FALSE(call("handle_toggle_stop_recording", Json{{"triggerMode", "hold"}}));
              expect_ended(state);
            }),
            0);
}

}  // namespace
}  // namespace tivro

namespace tivro {
namespace {

// Hands-free: a tap of Fn starts, the page acts on "toggle-start-recording" and acknowledges it; a
// second tap (past the duplicate-press guard) ends the dictation and the page's stop pastes the text.
TEST_F(HotkeyDictation, TwoTapsOfFnDictateHandsFree) {
  auto tap_fn = [this] {
    platform.sim_keyboard->post(
        {platform::CgEventType::FlagsChanged, 63, hotkey::kFlagMaskSecondaryFn, 0, 0});
    platform.sim_keyboard->post({platform::CgEventType::FlagsChanged, 63, 0, 0, 0});
    ASSERT_TRUE(platform.sim_keyboard->wait_until_idle());
  };
  ASSERT_EQ(
      launch([&](AppState& state) {
        load_speech_model(state, "hands free words");
        register_hold_shortcut();
        tap_fn();
        auto announced = events.wait_for_event("toggle-start-recording");
        ASSERT_TRUE(announced) << "the tap was not announced to the pages";
        auto started = call("handle_toggle_start_recording", Json{{"triggerMode", "hands-free"}});
        ASSERT_TRUE(started) << commands::error_to_json(started.error()).dump();
        EXPECT_TRUE(call("acknowledge_toggle_start_recording_event"));
        auto recording = events.wait_for_recording_started(*announced);
        ASSERT_TRUE(recording);
        expect_recording(state);
        // Every level event stands for captured audio paced by the clock: forty of them are well past
        // the quarter second in which a second press counts as a bounce.
        std::size_t after = *recording;
        for (int i = 0; i < 40; ++i) {
          auto level = events.wait_for_event("recording-audio-level", after + 1);
          ASSERT_TRUE(level);
          after = *level;
        }
        tap_fn();
        ASSERT_TRUE(events.wait_for_event("toggle-stop-recording", *recording));
        auto stopped = call("handle_toggle_stop_recording", Json{{"triggerMode", "hands-free"}});
        ASSERT_TRUE(stopped) << commands::error_to_json(stopped.error()).dump();
        EXPECT_EQ((*stopped)["paste"]["method"], "AutoPaste") << stopped->dump();
        EXPECT_NE(platform.sim_desktop->field_text(editor_pid).find("hands free words"), std::string::npos)
            << platform.sim_desktop->field_text(editor_pid);
        ASSERT_TRUE(events.wait_for_idle(*recording));
        expect_ended(state);
      }),
      0);
}

// Escape throws a recording away: the recorder is idle, the microphone off, the capture slot free,
// and neither the field nor the clipboard gets anything.
TEST_F(HotkeyDictation, EscapeCancelsTheRecordingAndDeliversNothing) {
  platform.sim_desktop->user_copy({platform::ClipboardItem{{{"public.utf8-plain-text", "the user's copy"}}}});
  const auto user_clipboard = platform.sim_desktop->items();
  ASSERT_EQ(launch([&](AppState& state) {
              load_speech_model(state, "never delivered");
              ASSERT_TRUE(platform.sim_keyboard->wait_for_sources(1, 1));
              auto started = call("start_recording", Json{{"profile", "auto"}, {"model", "whisper-test"}});
              ASSERT_TRUE(started) << commands::error_to_json(started.error()).dump();
              expect_recording(state);
              auto heard = events.wait_for_event("recording-audio-level");
              ASSERT_TRUE(heard);

              platform.sim_keyboard->post({platform::CgEventType::KeyDown, hotkey::kEscapeKeyCode, 0, 0, 0});
              platform.sim_keyboard->post({platform::CgEventType::KeyUp, hotkey::kEscapeKeyCode, 0, 0, 0});
              ASSERT_TRUE(platform.sim_keyboard->wait_until_idle());
              ASSERT_TRUE(events.wait_for_idle(*heard)) << "no idle recording state after Escape";
              ASSERT_TRUE(wiring->hotkeys->wait_for_cancels(std::chrono::seconds(10)));
              expect_ended(state);
              EXPECT_EQ(platform.sim_desktop->field_text(editor_pid), "");
              EXPECT_EQ(platform.sim_desktop->items(), user_clipboard);
              // A stop that arrives after the cancel has nothing to deliver.
              auto stopped = call("handle_toggle_stop_recording");
              if (stopped) {
                EXPECT_TRUE((*stopped)["paste"].is_null()) << stopped->dump();
              }
              EXPECT_EQ(platform.sim_desktop->field_text(editor_pid), "");
            }),
            0);
}

TEST_F(HotkeyDictation, QuittingWhileRecordingEndsTheRecording) {
  ASSERT_EQ(launch([&](AppState& state) {
              auto started = call("start_recording", Json{{"profile", "auto"}, {"model", "whisper-test"}});
              ASSERT_TRUE(started) << commands::error_to_json(started.error()).dump();
              expect_recording(state);
            }),
            0);
  // The program got out of its loop and ended every task of the recording on the way.
  EXPECT_EQ(platform.sim_audio_devices->playing_streams(), 0u);
  auto idle = events.wait_for_idle();
  EXPECT_TRUE(idle);
}

}  // namespace
}  // namespace tivro
