#include "app/hotkey/handler.h"

#include <gtest/gtest.h>

#include "app/base/hotkey_guards.h"
#include "app/hotkey/action_tasks.h"
#include "tests/support/advance_clock.h"
#include "tests/support/hotkey_doubles.h"

namespace tivro::hotkey {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class SharedHandler : public testing::HotkeyFixture {};

TEST_F(SharedHandler, HoldPressStartsAndAConfirmedReleaseStops) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  press_fn();
  press_fn();  // a repeat of the held chord does nothing
  EXPECT_TRUE(context.hold_active->get());
  EXPECT_TRUE(context.toggle_active->get());
  EXPECT_EQ(emitted_events(), Strings{"hold-start-recording"});
  EXPECT_EQ(log_actions(), Strings{"start_recording:Fn:source=cg;mode=hold"});
  EXPECT_EQ(spawned("hold-fallback"), 1u);

  release_fn();
  ASSERT_TRUE(clock.wait_for_waiters(2));  // the hold fallback and the confirmation
  clock.advance(39ms);
  EXPECT_TRUE(context.hold_active->get());
  clock.advance(1ms);
  ASSERT_TRUE(finished("hold-release-confirmation"));
  EXPECT_FALSE(context.hold_active->get());
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_EQ(emitted_events(), (Strings{"hold-start-recording", "hold-stop-recording"}));
  EXPECT_EQ(log_actions(), (Strings{"start_recording:Fn:source=cg;mode=hold",
                                    "stop_recording:Fn:source=cg;mode=hold;confirmed=true"}));
  EXPECT_EQ(spawned("hold-fallback"), 2u);  // one for the start, one for the stop
}

TEST_F(SharedHandler, TransientReleaseOfOneChordKeyKeepsTheHold) {
  bind("hold", "⌃⌥", ActionHotkeyMode::Hold);
  key([](UnifiedKeyState& s) { s.ctrl = true; }, true);
  key([](UnifiedKeyState& s) { s.alt = true; }, true);
  ASSERT_TRUE(context.hold_active->get());
  key([](UnifiedKeyState& s) { s.ctrl = false; }, false);
  ASSERT_EQ(spawned("hold-release-confirmation"), 1u);
  key([](UnifiedKeyState& s) { s.ctrl = true; }, true);  // the chord is complete again within 40 ms
  ASSERT_TRUE(clock.wait_for_waiters(2));
  clock.advance(40ms);
  ASSERT_TRUE(finished("hold-release-confirmation"));
  EXPECT_TRUE(context.hold_active->get());
  EXPECT_EQ(emitted_events(), Strings{"hold-start-recording"});

  // Two releases 10 ms apart: the first confirmation stops, the second finds the hold over.
  key([](UnifiedKeyState& s) { s.ctrl = false; }, false);
  ASSERT_TRUE(clock.wait_for_waiters(2));  // the start's hold fallback and this confirmation
  clock.advance(10ms);
  key([](UnifiedKeyState& s) { s.alt = false; }, false);
  ASSERT_TRUE(clock.wait_for_waiters(3));
  clock.advance(30ms);
  ASSERT_TRUE(finished("hold-release-confirmation", 1));
  ASSERT_TRUE(clock.wait_for_waiters(3));  // the second confirmation and the two hold fallbacks
  clock.advance(10ms);
  ASSERT_TRUE(finished("hold-release-confirmation", 2));
  EXPECT_EQ(emitted_events(), (Strings{"hold-start-recording", "hold-stop-recording"}));
  EXPECT_EQ(log_actions().size(), 2u);
}

// An acknowledged hands-free start earlier must not keep the hold fallback from starting a hold whose
// page never answered.
TEST_F(SharedHandler, HoldFallbackStartsWhenThePageIsSilentEvenAfterAnEarlierAcknowledgement) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  backend->acknowledged = true;
  press_fn();
  EXPECT_FALSE(backend->acknowledged.load());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kHoldFallbackDelay);
  ASSERT_TRUE(finished("hold-fallback"));
  EXPECT_EQ(backend->calls(), (Strings{"cue", "start:hold"}));
}

TEST_F(SharedHandler, HoldFallbackDecisionTable) {
  struct Case {
    const char* name;
    bool start;
    bool acknowledged, recording, processing;
    std::uint64_t session;
    const char* expected;  // the entry called, or "" for none
  };
  const Case cases[] = {
      {"start, idle, silent page", true, false, false, false, 0, "start:hold"},
      {"start, page acknowledged", true, true, false, false, 0, ""},
      {"start, session open", true, false, false, false, 7, ""},
      {"start, processing", true, false, false, true, 0, ""},
      {"stop, recording", false, false, true, false, 0, "stop"},
      {"stop, session only", false, false, false, false, 7, "stop"},
      {"stop, idle", false, false, false, false, 0, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<testing::FakeBackend>();
    fresh->acknowledged = c.acknowledged;
    fresh->is_recording = c.recording;
    fresh->is_processing = c.processing;
    fresh->session_id = c.session;
    services.backend = fresh;
    schedule_hold_fallback(services, c.start);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(kHoldFallbackDelay);
    ASSERT_TRUE(finished("hold-fallback", i));
    EXPECT_EQ(fresh->calls(), *c.expected ? Strings{c.expected} : Strings{});
  }
}

TEST_F(SharedHandler, ToggleFallbackDecisionTable) {
  struct Case {
    const char* name;
    bool start;
    bool acknowledged, recording, processing;
    const char* expected;
  };
  const Case cases[] = {
      {"start, silent page", true, false, false, false, "start"},
      {"start, acknowledged", true, true, false, false, ""},
      {"start, already recording", true, false, true, false, ""},
      {"stop, recording", false, false, true, false, "stop"},
      {"stop, only processing", false, false, false, true, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<testing::FakeBackend>();
    fresh->acknowledged = c.acknowledged;
    fresh->is_recording = c.recording;
    fresh->is_processing = c.processing;
    services.backend = fresh;
    schedule_toggle_fallback(services, c.start);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(kToggleFallbackDelay - 1ms);
    EXPECT_TRUE(fresh->calls().empty());
    clock.advance(1ms);
    ASSERT_TRUE(finished("toggle-fallback", i));
    EXPECT_EQ(fresh->calls(), *c.expected ? Strings{c.expected} : Strings{});
  }
}

TEST_F(SharedHandler, HandsFreePressesToggleWithADuplicateGuardOf250Ms) {
  bind("toggle", "⌘⇧Space", ActionHotkeyMode::Toggle);
  backend->acknowledged = true;
  press_space_chord();
  EXPECT_FALSE(backend->acknowledged.load());  // cleared before the start is announced
  EXPECT_TRUE(context.toggle_active->get());
  release_space_chord();
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(249ms);
  press_space_chord();  // within the guard window: dropped
  release_space_chord();
  EXPECT_TRUE(context.toggle_active->get());
  clock.advance(1ms);
  press_space_chord();
  release_space_chord();
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_EQ(emitted_events(), (Strings{"toggle-start-recording", "toggle-stop-recording"}));
  EXPECT_EQ(log_actions(),
            (Strings{"start_recording:⌘⇧Space:source=cg", "stop_recording:⌘⇧Space:source=cg"}));
  EXPECT_EQ(spawned("toggle-fallback"), 2u);
  ASSERT_TRUE(finished("toggle-fallback", 0));
  // The page never acknowledged: the backend started the recording itself after 200 ms.
  EXPECT_EQ(backend->calls(), (Strings{"cue", "start"}));
}

TEST_F(SharedHandler, HoldWinsOverHandsFreeAndStaleToggleStateIsRecovered) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  bind("toggle", "⌘⇧Space", ActionHotkeyMode::Toggle);
  context.toggle_active->set(true);
  backend->is_processing = true;
  press_fn();  // a recording is really running
  EXPECT_FALSE(context.hold_active->get());
  release_fn();

  backend->is_processing = false;  // the backend is idle with no session: the flag was stale
  press_fn();
  EXPECT_TRUE(context.hold_active->get());
  EXPECT_EQ(emitted_events(), Strings{"hold-start-recording"});
  press_space_chord();  // ignored while the hold runs
  EXPECT_EQ(emitted_events(), Strings{"hold-start-recording"});
}

TEST_F(SharedHandler, CaptureModeStoresEveryComboAndAnnouncesFnAndF13ToF20) {
  bind("toggle", "Fn", ActionHotkeyMode::Toggle);
  context.is_recording->set(true);
  key(
      [](UnifiedKeyState& s) {
        s.cmd = s.shift = true;
        s.key_code = 105;  // F13
      },
      true);
  key([](UnifiedKeyState& s) { s.reset(); }, false);
  key(
      [](UnifiedKeyState& s) {
        s.cmd = s.shift = true;
        s.key_code = 40;  // K
      },
      true);
  EXPECT_EQ(context.captured_hotkey->get(), "⌘⇧K");
  key([](UnifiedKeyState& s) { s.reset(); }, false);
  press_fn();
  EXPECT_EQ(context.captured_hotkey->get(), "Fn");
  const auto sent = app->emitted();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(std::string("hotkey-captured"), core::Json("⌘⇧F13")));
  EXPECT_EQ(sent[1], std::make_pair(std::string("hotkey-captured"), core::Json("Fn")));
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_TRUE(emitted_events().empty());
}

TEST_F(SharedHandler, ProfessionalNoteBlocksDictationHotkeys) {
  bind("toggle", "⌘⇧Space", ActionHotkeyMode::Toggle);
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  backend->note_phase = ProfessionalNotePhase::Recording;
  press_space_chord();
  EXPECT_FALSE(context.toggle_active->get());
  const auto sent = app->emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "recording-overlay-error");
  EXPECT_EQ(sent[0].second["command"]["details"], "professional_note_recording");
  EXPECT_EQ(sent[0].second["message"], "Finish the note before starting dictation.");
  EXPECT_EQ(
      log_actions(),
      Strings{"recording_blocked:⌘⇧Space:source=cg;mode=toggle;blocked_by=professional_note_recording"});
  release_space_chord();
  press_space_chord();  // the refused press is guarded like a dispatch
  EXPECT_EQ(app->emitted().size(), 1u);
  release_space_chord();

  backend->note_phase.reset();  // the note's recording still finalising its transcript
  backend->kind = RecordingKind::ProfessionalNote;
  backend->is_processing = true;
  press_fn();
  EXPECT_FALSE(context.hold_active->get());
  EXPECT_EQ(log_actions().back(),
            "recording_blocked:Fn:source=cg;mode=hold;blocked_by=professional_note_finalizing_transcript");
  release_fn();

  backend->kind = RecordingKind::Standard;
  backend->is_processing = false;
  backend->note_phase = ProfessionalNotePhase::Generating;  // does not block
  press_fn();
  EXPECT_TRUE(context.hold_active->get());
  EXPECT_EQ(emitted_events(), Strings{"hold-start-recording"});
}

TEST_F(SharedHandler, AgentPressStartsAndStopsTheAgent) {
  bind("agent", "⌃⌥A", ActionHotkeyMode::Toggle);
  backend->conversation = true;
  auto press = [&] {
    key(
        [](UnifiedKeyState& s) {
          s.ctrl = s.alt = true;
          s.key_code = 0;  // A
        },
        true);
    key([](UnifiedKeyState& s) { s.reset(); }, false);
  };
  press();
  EXPECT_TRUE(context.toggle_active->get());
  ASSERT_TRUE(finished("agent-start"));
  EXPECT_EQ(backend->calls(), (Strings{"cue", "kind:agent-refine", "llm-defaults", "llm-override:assistant",
                                       "bootstrap", "prepare-llm"}));
  clock.advance(250ms);
  press();
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_EQ(emitted_events(), (Strings{"toggle-start-recording", "toggle-stop-recording"}));
  EXPECT_EQ(log_actions(), (Strings{"start_recording:⌃⌥A:source=cg;action=agent",
                                    "stop_recording:⌃⌥A:source=cg;action=agent"}));
  EXPECT_EQ(spawned("toggle-fallback"), 0u);
}

// With the Agent switched off, a press announces nothing, so the pages do not start a plain dictation
// and the next press is not taken for a stop.
TEST_F(SharedHandler, AgentPressWhileTheAgentIsOffDoesNothing) {
  bind("agent", "⌃⌥A", ActionHotkeyMode::Toggle);
  backend->agent_enabled = false;
  key(
      [](UnifiedKeyState& s) {
        s.ctrl = s.alt = true;
        s.key_code = 0;
      },
      true);
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_TRUE(emitted_events().empty());
  EXPECT_TRUE(log_actions().empty());
  EXPECT_TRUE(backend->calls().empty());
}

class AgentDeferredRestart : public testing::HotkeyFixture {
 protected:
  AgentDeferredRestart() {
    bind("agent", "⌃⌥A", ActionHotkeyMode::Toggle);
    flags->TOGGLE_START_IN_FLIGHT = true;
  }
  void press_agent() {
    key(
        [](UnifiedKeyState& s) {
          s.ctrl = s.alt = true;
          s.key_code = 0;
        },
        true);
    key([](UnifiedKeyState& s) { s.reset(); }, false);
  }
};

TEST_F(AgentDeferredRestart, StartsOnceTheStartInFlightEndsAndCoalescesPresses) {
  press_agent();
  press_agent();
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_EQ(spawned("agent-deferred-restart"), 1u);
  EXPECT_TRUE(emitted_events().empty());
  ASSERT_TRUE(tivro::testing::advance_parked(clock, 10ms, 30));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  flags->TOGGLE_START_IN_FLIGHT = false;
  clock.advance(10ms);
  ASSERT_TRUE(finished("agent-deferred-restart"));
  EXPECT_TRUE(context.toggle_active->get());
  EXPECT_FALSE(flags->AGENT_DEFERRED_RESTART_PENDING.load());
  EXPECT_EQ(emitted_events(), Strings{"toggle-start-recording"});
  EXPECT_EQ(log_actions(), Strings{"start_recording:⌃⌥A:source=cg;mode=agent;deferred=true"});
  ASSERT_TRUE(context.toggle_guard->get().has_value());
  EXPECT_EQ(context.toggle_guard->get()->action, "start_recording");
}

TEST_F(AgentDeferredRestart, GivesUpAfter750MsAndAllowsANewOne) {
  press_agent();
  ASSERT_TRUE(tivro::testing::advance_parked(clock, 10ms, 75));
  ASSERT_TRUE(finished("agent-deferred-restart"));
  EXPECT_FALSE(flags->AGENT_DEFERRED_RESTART_PENDING.load());
  EXPECT_FALSE(context.toggle_active->get());
  EXPECT_TRUE(emitted_events().empty());
  press_agent();
  EXPECT_EQ(spawned("agent-deferred-restart"), 2u);
}

TEST_F(AgentDeferredRestart, SkipsWhenTheBackendBecameBusyOrAToggleIsActive) {
  press_agent();
  ASSERT_TRUE(clock.wait_for_waiters(1));
  backend->session_id = 3;
  flags->TOGGLE_START_IN_FLIGHT = false;
  clock.advance(10ms);
  ASSERT_TRUE(finished("agent-deferred-restart"));
  EXPECT_TRUE(emitted_events().empty());

  backend->session_id = 0;
  flags->TOGGLE_START_IN_FLIGHT = true;
  press_agent();
  ASSERT_TRUE(clock.wait_for_waiters(1));
  context.toggle_active->set(true);  // the user started a recording meanwhile
  flags->TOGGLE_START_IN_FLIGHT = false;
  clock.advance(10ms);
  ASSERT_TRUE(finished("agent-deferred-restart", 1));
  EXPECT_TRUE(emitted_events().empty());
  EXPECT_TRUE(log_actions().empty());
}

}  // namespace
}  // namespace tivro::hotkey
