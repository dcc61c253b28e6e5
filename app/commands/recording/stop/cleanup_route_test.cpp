#include "app/commands/recording/stop/cleanup_route.h"

#include <gtest/gtest.h>

namespace tivro::commands::recording {
namespace {

TEST(CleanupSize, LanguageClassUnitsAndBuckets) {
  const std::string kana =
      "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE6\x97\xA5\xE6\x9C\xAC";  // 5 CJK characters
  const std::string mixed = "hello \xE6\x97\xA5\xE6\x9C\xAC";          // 5 Latin + 2 CJK
  struct Case {
    std::optional<std::string> lang;
    std::string text;
    std::string cls;
    uint64_t units;
  };
  const Case cases[] = {
      {std::nullopt, "", "unknown", 0},    {"de", "", "latin", 0},       {"en", kana, "cjk", 10},
      {"fr", mixed, "latin", 7},           {"auto", mixed, "mixed", 11}, {"JA", "ab", "cjk", 4},
      {std::nullopt, "abc", "unknown", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(cleanup_language_class(c.lang, c.text)), c.cls);
    EXPECT_EQ(cleanup_size_units(c.text, c.lang), c.units);
  }
  EXPECT_STREQ(cleanup_size_bucket_label(79), "tiny");
  EXPECT_STREQ(cleanup_size_bucket_label(179), "short");
  EXPECT_STREQ(cleanup_size_bucket_label(180), "medium");
  EXPECT_STREQ(cleanup_size_bucket_label(400), "long");
}

TEST(CleanupRouteTable, RowsAndPinnedAdjustment) {
  DesktopCleanupRouteInput mac;
  mac.platform = DesktopPlatform::MacosAppleSilicon;
  mac.cloud_transcription_enabled = true;
  mac.cloud_cleanup_allowed = true;
  mac.family = LocalAsrFamily::Parakeet;
  mac.cleanup_size_units = 179;
  auto with = [&](auto change) {
    auto in = mac;
    change(in);
    return in;
  };
  struct Case {
    const char* name;
    DesktopCleanupRouteInput in;
    CleanupRouteDecision expected;
  };
  const Case cases[] = {
      {"short parakeet text stays local", mac, {"mac_short_text_local_cleanup_bucket", false}},
      {"180 units go to the cloud",
       with([](auto& i) { i.cleanup_size_units = 180; }),
       {"mac_regional_cleanup_bucket", true}},
      {"whisper always cloud",
       with([](auto& i) { i.family = LocalAsrFamily::Whisper; }),
       {"mac_regional_cleanup_bucket", true}},
      {"degraded local",
       with([](auto& i) { i.local_cleanup_degraded = true; }),
       {"local_cleanup_degraded", true}},
      {"cleanup override",
       with([](auto& i) { i.route_override = MacCloudRouteOverride::CleanupOnly; }),
       {"cleanup_only", true}},
      {"cleanup override not allowed",
       with([](auto& i) {
         i.route_override = MacCloudRouteOverride::CleanupOnly;
         i.cloud_cleanup_allowed = false;
       }),
       {"cloud_cleanup_unavailable", false}},
      {"local override",
       with([](auto& i) { i.route_override = MacCloudRouteOverride::Local; }),
       {"override_local", false}},
      {"cloud off",
       with([](auto& i) { i.cloud_transcription_enabled = false; }),
       {"cloud_acceleration_off", false}},
      {"windows transcript only",
       with([](auto& i) {
         i.platform = DesktopPlatform::Windows;
         i.cloud_transcription_enabled = false;
       }),
       {"windows_on_device_transcript_only", false}},
      {"windows local override is honoured",
       with([](auto& i) {
         i.platform = DesktopPlatform::Windows;
         i.route_override = MacCloudRouteOverride::Local;
       }),
       {"override_local", false}},
      {"assistant without agent",
       with([](auto& i) { i.assistant_requested = true; }),
       {"regional_agent_unavailable", false}},
      {"intel",
       with([](auto& i) { i.platform = DesktopPlatform::MacosIntel; }),
       {"mac_intel_regional_cleanup_default", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_desktop_cleanup_route(c.in), c.expected);
  }
  EXPECT_EQ(cleanup_route_for_cloud_pinned_dictation(select_desktop_cleanup_route(mac), true),
            (CleanupRouteDecision{"cloud_route_short_text_cleanup", true}));
  EXPECT_EQ(cleanup_route_for_cloud_pinned_dictation({"override_local", false}, true),
            (CleanupRouteDecision{"override_local", false}));
}

TEST(CleanupDeadlines, ServerDeadlineAndGuard) {
  EXPECT_EQ(regional_cleanup_server_deadline_ms(1000, 10.0f), 33600u);
  EXPECT_EQ(regional_cleanup_server_deadline_ms(500, 10.0f), 33600u);
  EXPECT_EQ(regional_cleanup_server_deadline_ms(40000, 1.0f), 60000u);
  EXPECT_EQ(regional_cleanup_server_deadline_ms(10, 1200.0f), 240000u);
  EXPECT_EQ(regional_cleanup_server_deadline_ms(10, std::nanf("")), 30000u);
  EXPECT_EQ(regional_cleanup_server_deadline_ms(10, 1e30f), 240000u);
  EXPECT_EQ(regional_cleanup_outer_guard(33600), std::chrono::milliseconds(60600));
  EXPECT_TRUE(should_replace_history_transcript_for_transcript_only_delivery(true, std::string("  ")));
  EXPECT_FALSE(should_replace_history_transcript_for_transcript_only_delivery(true, std::string("x")));
  EXPECT_FALSE(should_replace_history_transcript_for_transcript_only_delivery(false, std::nullopt));
}

TEST(ShortDictation, SkipRules) {
  struct Case {
    std::string text;
    std::string job;
    bool skip;
  };
  const std::string kanji11 =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE6\x9B\xB8\xE3\x81\x84\xE3\x81"
      "\x9F\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99";
  const Case cases[] = {
      {"?!", "assistant", true},
      {"four words right here", "clean", true},
      {"five words are right here", "clean", false},
      {"hi", "translate", false},
      {"hi", "assistant", false},
      {kanji11, "clean", true},
      {kanji11 + "\xE3\x81\xAD", "clean", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(should_skip_dictation_cleanup(c.text, c.job), c.skip);
  }
  EXPECT_EQ(short_dictation_job(false, false, " Meeting_Summary "), "meeting_summary");
  EXPECT_EQ(short_dictation_job(true, true, "clean"), "assistant");
}

struct RouteSequence : ::testing::Test {
  CleanupRouteInputs in;
  void SetUp() override {
    in.final_text = "please send the report to the whole team before friday afternoon";
    in.language = "en";
    in.mode = "clean";
    in.policy = PostAsrPolicy::Run;
    in.cloud_transcription_enabled = true;
    in.regional_dictation_enabled = true;
    in.regional_base_url_configured = true;
    in.platform = DesktopPlatform::MacosAppleSilicon;
    in.family = LocalAsrFamily::Whisper;
  }
};

TEST_F(RouteSequence, CloudDictationRequiresRegionalCleanup) {
  const auto r = decide_cleanup_route(in, {});
  EXPECT_TRUE(r.use_cloud_llm_for_cleanup);
  EXPECT_TRUE(r.regional_cleanup_required);
  EXPECT_TRUE(r.llm_should_run);
  EXPECT_FALSE(r.local_route);
  EXPECT_EQ(r.selected_route, "cloud");
  EXPECT_TRUE(r.mark_attempt_cloud);
}

TEST_F(RouteSequence, LocalShortTextAndUnconfiguredRegional) {
  in.family = LocalAsrFamily::Parakeet;
  auto r = decide_cleanup_route(in, {});
  EXPECT_EQ(r.route_reason, "mac_short_text_local_cleanup_bucket");
  EXPECT_TRUE(r.local_route);
  EXPECT_TRUE(r.llm_should_run);

  in.family = LocalAsrFamily::Whisper;
  in.regional_base_url_configured = false;
  r = decide_cleanup_route(in, {});
  EXPECT_EQ(r.route_reason, "cloud_cleanup_unavailable");
  EXPECT_TRUE(r.local_route);

  in.local_note_captures = 1;
  r = decide_cleanup_route(in, {});
  EXPECT_FALSE(r.local_ai_for_turn);
  EXPECT_FALSE(r.llm_should_run);
}

TEST_F(RouteSequence, SkipsAndPolicies) {
  in.ask_transcript_only = true;
  auto r = decide_cleanup_route(in, {});
  EXPECT_TRUE(r.skip_llm_post_processing);
  EXPECT_FALSE(r.llm_should_run);

  in.ask_transcript_only = false;
  in.policy = PostAsrPolicy::ModeNone;
  r = decide_cleanup_route(in, {});
  EXPECT_FALSE(r.llm_should_run);

  in.policy = PostAsrPolicy::Run;
  in.regional_session_failed = true;
  r = decide_cleanup_route(in, {});
  EXPECT_FALSE(r.use_cloud_llm_for_cleanup);
  EXPECT_EQ(r.route_reason, "cloud_cleanup_unavailable");
}

TEST_F(RouteSequence, ForcedAssistantWithoutAgentShowsThePanelError) {
  in.mode = "assistant";
  in.assistant_requested = true;
  in.assistant_turn_runs = true;
  in.regional_dictation_enabled = false;
  const auto r = decide_cleanup_route(in, [](bool, bool cloud, bool) { return cloud ? "cloud" : "blocked"; });
  EXPECT_EQ(r.route_reason, "regional_agent_unavailable");
  EXPECT_EQ(r.selected_route, "cloud_unavailable");
  EXPECT_TRUE(r.forced_cloud_agent_unavailable);
  EXPECT_FALSE(r.llm_should_run);
  EXPECT_EQ(r.assistant_policy_route, "blocked");
}

TEST_F(RouteSequence, AssistantBridgeAndPolicyVeto) {
  in.mode = "assistant";
  in.assistant_requested = true;
  in.assistant_turn_runs = true;
  auto r = decide_cleanup_route(in, [](bool, bool, bool) { return std::string("cloud"); });
  EXPECT_TRUE(r.use_cloud_llm_for_cleanup);
  EXPECT_TRUE(r.regional_agent_cleanup_bridge);
  EXPECT_TRUE(r.cloud_preference);
  EXPECT_FALSE(r.regional_cleanup_required);

  r = decide_cleanup_route(in, [](bool, bool, bool) { return std::string("local"); });
  EXPECT_FALSE(r.use_cloud_llm_for_cleanup);
  EXPECT_EQ(r.route_reason, "regional_dictation_unavailable");
}

TEST_F(RouteSequence, RegionalFailureReasonKeepsCleanupOnlyForUploadFailures) {
  in.regional_failure_reason = "regional audio upload returned HTTP 409";
  EXPECT_TRUE(decide_cleanup_route(in, {}).cloud_cleanup_allowed);
  in.regional_failure_reason = "regional finalize failed";
  EXPECT_FALSE(decide_cleanup_route(in, {}).cloud_cleanup_allowed);
}

}  // namespace
}  // namespace tivro::commands::recording
