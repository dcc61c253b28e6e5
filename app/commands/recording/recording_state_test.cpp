#include "app/commands/recording/recording_state.h"

#include <gtest/gtest.h>

#include "app/commands/recording/recording_presenters.h"
#include "tests/support/recording_doubles.h"

namespace tivro::commands::recording {
namespace {
using testing::RecordingHarness;

class RecordingStateTest : public ::testing::Test {
 protected:
  RecordingHarness h;
  AppState& s = *h.state;
};

TEST_F(RecordingStateTest, IdleSnapshotUsesDetectedContextAndHasFifteenKeysInOrder) {
  s.session.detected_app_context.set(AppContextRecord{"Mail", "com.apple.mail", 7, "icon64", 2});
  s.session.recording_app_context.set(AppContextRecord{"Slack", "com.slack", 8, std::nullopt, 1});
  s.session.recording_context_generation->store(5);
  s.llm.current_llm_enabled.set(true);
  s.llm.current_destination.set(std::string("paste"));
  s.asr.live_preview_text.set(std::string("hello"));
  auto j = to_json(make_recording_state(false, false, 0, s));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"isRecording", "isProcessing", "contextId", "duration", "appName",
                                            "detectedMode", "suggestedMode", "resolvedMode", "isAutoMode",
                                            "appIcon", "livePreviewText", "livePreviewPending",
                                            "livePreviewLanguage", "bundleId", "destination"}));
  EXPECT_TRUE(j["contextId"].is_null());
  EXPECT_EQ(j["appName"], "Mail");
  EXPECT_EQ(j["appIcon"], "icon64");
  EXPECT_EQ(j["suggestedMode"], "email");
  EXPECT_EQ(j["detectedMode"], "email");
  EXPECT_EQ(j["bundleId"], "com.apple.mail");
  EXPECT_EQ(j["livePreviewText"], "hello");
  EXPECT_TRUE(j["livePreviewPending"].is_null());
  EXPECT_EQ(j["destination"], "paste");
  EXPECT_TRUE(j["isAutoMode"]);
  EXPECT_TRUE(j["resolvedMode"].is_null()) << "automatic mode resolves later";

  auto rec = to_json(make_recording_state(true, false, 3, s));
  EXPECT_EQ(rec["contextId"], 5);
  EXPECT_EQ(rec["appName"], "Slack");
  EXPECT_EQ(rec["duration"], 3);
  s.session.recording_context_generation->store(0);
  EXPECT_TRUE(to_json(make_recording_state(true, false, 0, s))["contextId"].is_null());
}

TEST_F(RecordingStateTest, ResolvedModeRules) {
  struct Case {
    bool llm;
    bool auto_mode;
    std::optional<std::string> override_mode;
    std::optional<std::string> resolved;
    bool is_auto;
  };
  const Case cases[] = {
      {false, true, std::nullopt, "none", true},  {false, false, std::nullopt, "none", false},
      {false, true, "email", "email", false},     {true, true, std::nullopt, std::nullopt, true},
      {true, false, std::nullopt, "note", false}, {true, true, "translate", "translate", false},
  };
  s.llm.current_llm_mode.set("note");
  s.session.detected_app_context.set(AppContextRecord{"Mail", "", 0, std::nullopt, 1});
  for (const auto& c : cases) {
    s.llm.current_llm_enabled.set(c.llm);
    s.llm.auto_mode_enabled.set(c.auto_mode);
    s.llm.session_llm_mode_override.set(c.override_mode);
    auto rs = make_recording_state(false, false, 0, s);
    EXPECT_EQ(rs.resolved_mode, c.resolved) << c.llm << c.auto_mode;
    EXPECT_EQ(rs.is_auto_mode, c.is_auto);
    EXPECT_EQ(rs.suggested_mode.has_value(), c.llm) << "no suggestion without clean-up";
    EXPECT_FALSE(rs.bundle_id.has_value()) << "an empty bundle id is absent";
  }
}

TEST_F(RecordingStateTest, PoisonedCellsDoNotStopTheSnapshot) {
  s.llm.auto_mode_enabled.poison_for_tests();
  s.asr.live_preview_text.set(std::string("x"));
  s.asr.live_preview_text.poison_for_tests();
  s.llm.current_llm_mode.poison_for_tests();
  auto rs = make_recording_state(true, false, 0, s);
  EXPECT_FALSE(rs.is_auto_mode);
  EXPECT_FALSE(rs.live_preview_text.has_value());
}

TEST_F(RecordingStateTest, BroadcastStoresEmitsSyncsToggleAndRepaintsNotch) {
  broadcast_recording_state(h.app, s, make_recording_state(true, false, 0, s));
  ASSERT_EQ(h.states().size(), 1u);
  EXPECT_EQ(h.states()[0]["isRecording"], true);
  EXPECT_TRUE(s.session.recording_state.lock()->is_recording);
  EXPECT_EQ(*h.toggle, 1);
  EXPECT_EQ(h.presenters->lines(),
            (std::vector<std::string>{"overlays:hide", "assistant", "notch:update:rec"}));
  bool contention = false;
  for (auto& e : h.host->emitted()) contention |= e.event == "capture-contention-changed";
  EXPECT_TRUE(contention);

  h.presenters->clear();
  broadcast_recording_state(h.app, s, make_recording_state(false, true, 4, s));
  EXPECT_EQ(*h.toggle, 1) << "processing keeps the toggle active";
  broadcast_recording_state(h.app, s, make_recording_state(false, false, 0, s));
  EXPECT_EQ(*h.toggle, 0);
}

TEST_F(RecordingStateTest, KindIsPendingOnceThenStickyWhileRecording) {
  s.set_pending_recording_kind(RecordingKind::AgentNew);
  broadcast_recording_state(h.app, s, make_recording_state(true, false, 0, s));
  broadcast_recording_state(h.app, s, make_recording_state(true, false, 1, s));
  broadcast_recording_state(h.app, s, make_recording_state(false, false, 0, s));
  auto states = h.states();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0]["kind"], "agent-new");
  EXPECT_EQ(states[1]["kind"], "agent-new");
  EXPECT_FALSE(states[2].contains("kind"));
  EXPECT_EQ(states[0].size(), 16u);
}

TEST_F(RecordingStateTest, ProfessionalNoteKeepsToggleOffAndHidesNotch) {
  s.set_pending_recording_kind(RecordingKind::ProfessionalNote);
  broadcast_recording_state(h.app, s, make_recording_state(true, false, 0, s));
  EXPECT_EQ(*h.toggle, 0);
  EXPECT_EQ(h.presenters->lines(),
            (std::vector<std::string>{"overlays:hide", "notch:close-picker", "notch:hide", "assistant"}));

  struct Case {
    RecordingKind kind;
    bool rec, proc;
    std::optional<std::string> type;
    bool owns, suppress;
  };
  const Case cases[] = {
      {RecordingKind::Standard, false, false, std::nullopt, true, true},
      {RecordingKind::ProfessionalNote, false, false, std::nullopt, false, false},
      {RecordingKind::ProfessionalNote, false, true, std::nullopt, false, true},
      {RecordingKind::Standard, true, false, "professional-note", false, true},
      {RecordingKind::Standard, true, false, "push-to-talk", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_suppress_native_notch_for_professional_note(c.kind, c.rec, c.proc, c.type, c.owns),
              c.suppress);
}

TEST_F(RecordingStateTest, StandardRecordingClosesOpenAgentConversation) {
  s.assistant.agent_conversation.set(core::Json{{"state", "open"}});
  s.llm.session_llm_mode_override.set(std::string("assistant"));
  s.llm.session_llm_defaults.set(llm::SessionLlmDefaults{true, "clean", std::nullopt, false});
  s.llm.current_llm_enabled.set(true);
  s.llm.auto_mode_enabled.set(true);
  auto rs = make_recording_state(true, false, 0, s);
  EXPECT_EQ(rs.resolved_mode, "assistant");
  auto epoch = s.llm.llm_agent_slot_epoch->load();
  broadcast_recording_state(h.app, s, rs);
  EXPECT_FALSE(agent_conversation_exists(s));
  EXPECT_EQ(s.llm.llm_agent_slot_epoch->load(), epoch + 1);
  EXPECT_EQ(h.states().back()["resolvedMode"], "clean") << "mode fields reflect the restored defaults";
  EXPECT_EQ(h.states().back()["isAutoMode"], false);
}

TEST_F(RecordingStateTest, FailuresInsideAreSkipped) {
  s.session.recording_state.poison_for_tests();
  h.host->set_emit_failure("window gone");
  broadcast_recording_state(h.app, s, make_recording_state(true, false, 0, s));
  EXPECT_EQ(*h.toggle, 1) << "the later steps still run";
  EXPECT_FALSE(s.session.recording_state.lock()->is_recording) << "nothing stored on a poisoned lock";
  s.hotkey.unified_hotkey_state.reset();
  EXPECT_TRUE(sync_unified_hotkey_toggle(s, true, "test").has_value());
}

}  // namespace
}  // namespace tivro::commands::recording

namespace tivro::commands::recording {
namespace {

// The program's mirrors on a host: whatever an owner supplies is called; what it does not is skipped.
TEST(RecordingPresentersTest, MirrorsOnTheHostFollowEveryBroadcast) {
  auto clock = std::make_shared<core::SimClock>();
  auto host = platform::SimAppHost::create();
  auto state = std::make_shared<AppState>(clock);
  auto app = host->handle();
  std::vector<std::string> calls;
  RecordingStateMirrors mirrors;
  mirrors.notch_enabled = [] { return true; };
  mirrors.hide_notch = [&] { calls.push_back("notch:hide"); };
  mirrors.update_notch = [&](const RecordingState& rs) {
    calls.push_back(rs.is_recording ? "notch:rec" : "notch:idle");
  };
  mirrors.update_tray_icon = [&](bool recording) { calls.push_back(recording ? "tray:rec" : "tray:idle"); };
  mirrors.update_notch_audio_level = [&](float level) { calls.push_back("level:" + std::to_string(level)); };
  install_recording_state_presenters(*host, mirrors);

  broadcast_recording_state(app, *state, make_recording_state(true, false, 0, *state));
  update_tray_icon(app, true);
  update_notch_audio_level(app, 0.5f);
  EXPECT_EQ(calls, (std::vector<std::string>{"notch:rec", "tray:rec", "level:0.500000"}))
      << "the overlays, mode picker and assistant panel were not supplied and are skipped";

  calls.clear();
  state->set_pending_recording_kind(RecordingKind::ProfessionalNote);
  broadcast_recording_state(app, *state, make_recording_state(true, false, 0, *state));
  EXPECT_EQ(calls, std::vector<std::string>{"notch:hide"}) << "a professional note keeps the notch away";

  calls.clear();
  install_recording_state_presenters(*host, RecordingStateMirrors{});
  update_tray_icon(app, false);
  EXPECT_EQ(calls, std::vector<std::string>{"tray:idle"}) << "the first set installed stays";
}

}  // namespace
}  // namespace tivro::commands::recording
