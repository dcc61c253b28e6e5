#include "app/commands/recording/start/route.h"

#include <gtest/gtest.h>

#include "app/base/feature_flags.h"

namespace tivro::commands::recording {
namespace {
using feature_flags::CloudRouteOverride;

// A context where a clean-up dictation with cloud acceleration on would go full cloud.
RouteInputs cloud_ready() {
  RouteInputs in;
  in.model = "parakeet-tdt-0.6b";
  in.llm_enabled = true;
  in.mode = "clean";
  in.cloud_acceleration_enabled = true;
  return in;
}

TEST(StartRouteTest, RouteHintFollowsSwitchesRequestAndOverride) {
  struct Case {
    const char* name;
    std::function<void(RouteInputs&)> change;
    std::uint8_t hint;
  };
  const Case cases[] = {
      {"clean-up dictation, regional full route", [](RouteInputs&) {}, kRouteFullCloud},
      {"cloud acceleration off", [](RouteInputs& in) { in.cloud_acceleration_enabled = false; }, kRouteLocal},
      {"meeting", [](RouteInputs& in) { in.recording_type = "Meeting"; }, kRouteLocal},
      {"regional dictation off", [](RouteInputs& in) { in.flags.regional_dictation_enabled = false; },
       kRouteLocal},
      {"professional note with the language model off",
       [](RouteInputs& in) {
         in.llm_enabled = false;
         in.recording_type = "PROFESSIONAL-NOTE";
       },
       kRouteFullCloud},
      {"language model off and no note", [](RouteInputs& in) { in.llm_enabled = false; }, kRouteLocal},
      {"override local", [](RouteInputs& in) { in.flags.route_override = CloudRouteOverride::Local; },
       kRouteLocal},
      {"override clean-up only with endpoint",
       [](RouteInputs& in) { in.flags.route_override = CloudRouteOverride::CleanupOnly; },
       kRouteCleanupInCloud},
      {"override clean-up only without endpoint",
       [](RouteInputs& in) {
         in.flags.route_override = CloudRouteOverride::CleanupOnly;
         in.flags.regional_endpoint_set = false;
       },
       kRouteLocal},
      {"professional note, override clean-up only",
       [](RouteInputs& in) {
         in.recording_type = "professional-note";
         in.flags.route_override = CloudRouteOverride::CleanupOnly;
       },
       kRouteCleanupInCloud},
      {"override full cloud without endpoint",
       [](RouteInputs& in) {
         in.flags.route_override = CloudRouteOverride::FullCloud;
         in.flags.regional_endpoint_set = false;
       },
       kRouteLocal},
      {"regional clean-up only mode: ordinary clean-up stays local",
       [](RouteInputs& in) { in.flags.regional_full_route = false; }, kRouteLocal},
      {"regional clean-up only mode: assistant cleans up in the cloud",
       [](RouteInputs& in) {
         in.flags.regional_full_route = false;
         in.mode = "Assistant";
         in.assistant_allowed = true;
       },
       kRouteCleanupInCloud},
      {"assistant mode not allowed is no assistant request",
       [](RouteInputs& in) {
         in.mode = "assistant";
         in.assistant_allowed = false;
       },
       kRouteLocal},
      {"keep my wording: no cloud clean-up asked", [](RouteInputs& in) { in.keep_my_wording = true; },
       kRouteLocal},
      {"mode email", [](RouteInputs& in) { in.mode = " EMAIL "; }, kRouteFullCloud},
      {"mode none", [](RouteInputs& in) { in.mode = "none"; }, kRouteLocal},
  };
  for (const auto& c : cases) {
    auto in = cloud_ready();
    c.change(in);
    auto ctx = start_cloud_acceleration_route_context(in);
    EXPECT_EQ(start_cloud_acceleration_route_hint(ctx), c.hint) << c.name;
    EXPECT_FALSE(ctx.cloud_asr_in_cooldown);
    EXPECT_EQ(ctx.platform, kDesktopPlatform);
  }
}

TEST(StartRouteTest, LocalRecognitionFamily) {
  const std::optional<CleanDuringRecordingEngineConfig> none;
  EXPECT_EQ(local_asr_family("PARAKEET-CTC-0.6B-ZH-CN-COREML", none), 1);
  EXPECT_EQ(local_asr_family("parakeet-ctc-0.6b-zh-cn-coreml-v2", none), 0);
  EXPECT_EQ(local_asr_family("my-nemo-tron-small", none), 2);
  EXPECT_EQ(local_asr_family("ggml-Whisper-large-v3-turbo", none), 3);
  EXPECT_EQ(local_asr_family("custom", none), 4);
  const std::uint8_t family_of_kind[] = {3, 4, 4, 4, 0, 2};
  for (std::uint8_t kind = 0; kind < 6; ++kind)
    EXPECT_EQ(local_asr_family("Custom", CleanDuringRecordingEngineConfig{"custom", kind}),
              family_of_kind[kind]);
  EXPECT_EQ(local_asr_family("custom", CleanDuringRecordingEngineConfig{"other", 0}), 4)
      << "a configuration of another model says nothing";
}

TEST(StartRouteTest, DecisionAndWarmupFlags) {
  auto full = start_transcription_route_decision(kDesktopPlatform, kRouteFullCloud, true, false, true);
  EXPECT_TRUE(full.allowed);
  EXPECT_TRUE(full.cloud_transcription_at_start);
  EXPECT_EQ(full.warmup, LocalRouteWarmupFlags{}) << "no local warm-up of any kind";

  for (std::uint8_t hint : {kRouteLocal, kRouteCleanupInCloud}) {
    auto d = start_transcription_route_decision(kDesktopPlatform, hint, true, false, false);
    EXPECT_FALSE(d.cloud_transcription_at_start);
    EXPECT_EQ(d.warmup, (LocalRouteWarmupFlags{true, true, true}));
    auto forced = start_transcription_route_decision(kDesktopPlatform, hint, true, true, false);
    EXPECT_EQ(forced.warmup, (LocalRouteWarmupFlags{false, false, true})) << "speech warm-up stays";
  }
  EXPECT_EQ(local_route_warmup_flags(kDesktopPlatform, kRouteLocal, true, false, true),
            (LocalRouteWarmupFlags{true, true, false}));
  EXPECT_EQ(local_route_warmup_flags(kDesktopPlatform, kRouteFullCloud, false, false, false),
            LocalRouteWarmupFlags{});
}

TEST(StartRouteTest, LanguageModelNeedsAndPreviewHint) {
  EXPECT_FALSE(llm_session_needs(false, "clean", true));
  EXPECT_TRUE(llm_session_needs(true, "none", true));
  EXPECT_FALSE(llm_session_needs(true, "NONE", false));
  EXPECT_TRUE(llm_session_needs(true, "email", false));

  EXPECT_EQ(preview_language_hint("auto", {"fr"}), "fr");
  EXPECT_EQ(preview_language_hint("Auto", {"fr", "de"}), std::nullopt);
  EXPECT_EQ(preview_language_hint("German", {}), "de");
  EXPECT_EQ(preview_language_hint("fast", {}), std::nullopt);
}

TEST(FeatureFlagsTest, RegionalSwitchesParseTheirVariables) {
  using feature_flags::parse_cloud_route_override;
  using feature_flags::parse_regional_dictation_enabled;
  using feature_flags::parse_regional_dictation_full_route;
  using feature_flags::parse_regional_endpoint_set;
  EXPECT_TRUE(parse_regional_dictation_enabled(std::nullopt));
  for (const char* off : {"", " 0 ", "False", "no", "OFF"})
    EXPECT_FALSE(parse_regional_dictation_enabled(off)) << off;
  EXPECT_TRUE(parse_regional_dictation_enabled("maybe"));

  EXPECT_TRUE(parse_regional_dictation_full_route(std::nullopt));
  EXPECT_FALSE(parse_regional_dictation_full_route(" Cleanup_Only"));
  EXPECT_FALSE(parse_regional_dictation_full_route("cleanup"));
  EXPECT_TRUE(parse_regional_dictation_full_route("full"));

  EXPECT_TRUE(parse_regional_endpoint_set(std::nullopt)) << "the built-in endpoint";
  EXPECT_TRUE(parse_regional_endpoint_set("  "));
  EXPECT_TRUE(parse_regional_endpoint_set("https://dictation.example.com/"));
  EXPECT_FALSE(parse_regional_endpoint_set("http://dictation.example.com")) << "audio never travels in clear";

  struct Case {
    std::optional<std::string_view> raw;
    CloudRouteOverride expected;
  };
  const Case cases[] = {
      {std::nullopt, CloudRouteOverride::Auto},     {"auto", CloudRouteOverride::Auto},
      {" LOCAL ", CloudRouteOverride::Local},       {"cleanup-only", CloudRouteOverride::CleanupOnly},
      {"cleanup", CloudRouteOverride::CleanupOnly}, {"Full_Cloud", CloudRouteOverride::FullCloud},
      {"cloud", CloudRouteOverride::FullCloud},     {"sideways", CloudRouteOverride::Auto}};
  for (const auto& c : cases)
    EXPECT_EQ(parse_cloud_route_override(c.raw), c.expected) << c.raw.value_or("unset");
}

}  // namespace
}  // namespace tivro::commands::recording
