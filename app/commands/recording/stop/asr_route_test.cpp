#include "app/commands/recording/stop/asr_route.h"

#include <gtest/gtest.h>

#include "app/base/regional_base_url.h"

namespace tivro::commands::recording {
namespace {

TEST(AsrFamily, EngineTypeThenNameRules) {
  struct Case {
    std::optional<std::string> engine;
    std::string id;
    LocalAsrFamily expected;
  };
  const Case cases[] = {
      {"whisper.cpp", "PARAKEET-CTC-0.6B-ZH-CN-COREML", LocalAsrFamily::MandarinCtc},
      {"whisper.cpp", "my-parakeet-coreml", LocalAsrFamily::Whisper},
      {std::nullopt, "big-NemoTron-1", LocalAsrFamily::Nemotron},
      {std::nullopt, "parakeet-tdt-1.1b", LocalAsrFamily::Other},
      {"onnx-runtime", "  whisper-large-v3-turbo-q4f16-onnx ", LocalAsrFamily::Whisper},
      {"onnx-runtime", " parakeet-tdt-0.6b-v2-int8-onnx", LocalAsrFamily::Other},
      {"onnx-runtime", "PARAKEET-TDT-0.6B-V3-INT8-ONNX", LocalAsrFamily::Parakeet},
      {"nemo", "parakeet-tdt-0.6b-v2-coreml", LocalAsrFamily::Parakeet},
      {"parakeet-pack", "x", LocalAsrFamily::Parakeet},
      {"nemotron-pack", "x", LocalAsrFamily::Nemotron},
      {std::nullopt, "whisper-base-q5_1", LocalAsrFamily::Whisper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(classify_local_asr_family(c.engine, c.id), c.expected);
  }
  EXPECT_TRUE(local_is_fast_asr(LocalAsrFamily::MandarinCtc));
  EXPECT_FALSE(local_is_fast_asr(LocalAsrFamily::Whisper));
}

TEST(AsrFamily, CatalogLookup) {
  const std::vector<CatalogModel> catalog{{"Model-A", "parakeet-pack"}, {"model-b", "mystery"}};
  EXPECT_EQ(asr_engine_type_from_model_catalog(catalog, std::string(" Model-A ")), "parakeet-pack");
  EXPECT_EQ(asr_engine_type_from_model_catalog(catalog, std::string("model-a")), std::nullopt);
  EXPECT_EQ(asr_engine_type_from_model_catalog(catalog, std::string("model-b")), "whisper.cpp");
  EXPECT_EQ(asr_engine_type_from_model_catalog(std::nullopt, std::string("Model-A")), std::nullopt);
  EXPECT_EQ(asr_engine_type_from_model_catalog(catalog, std::string("  ")), std::nullopt);
}

TEST(AsrRoute, DesktopTable) {
  DesktopAsrRouteInput base;
  base.cloud_transcription_enabled = true;
  base.regional_full_cloud_available = true;
  base.platform = DesktopPlatform::MacosAppleSilicon;
  struct Case {
    const char* name;
    DesktopAsrRouteInput in;
    AsrRouteDecision expected;
  };
  auto with = [&](auto change) {
    auto in = base;
    change(in);
    return in;
  };
  const Case cases[] = {
      {"off beats override",
       with([](auto& i) {
         i.cloud_transcription_enabled = false;
         i.route_override = MacCloudRouteOverride::FullCloud;
       }),
       {"cloud_acceleration_off", false}},
      {"skip reason",
       with([](auto& i) { i.cloud_skip_reason = "too-short"; }),
       {"cloud_asr_skip_reason", false}},
      {"cooldown", with([](auto& i) { i.cloud_asr_in_cooldown = true; }), {"cloud_asr_cooldown", false}},
      {"no regional",
       with([](auto& i) { i.regional_full_cloud_available = false; }),
       {"regional_full_cloud_unavailable", false}},
      {"local override",
       with([](auto& i) { i.route_override = MacCloudRouteOverride::Local; }),
       {"local", false}},
      {"cleanup only",
       with([](auto& i) { i.route_override = MacCloudRouteOverride::CleanupOnly; }),
       {"cleanup_only", false}},
      {"full cloud on other platform",
       with([](auto& i) {
         i.route_override = MacCloudRouteOverride::FullCloud;
         i.platform = DesktopPlatform::Other;
       }),
       {"override_full_cloud", true}},
      {"windows by family",
       with([](auto& i) {
         i.platform = DesktopPlatform::Windows;
         i.family = LocalAsrFamily::MandarinCtc;
       }),
       {"windows_mandarin_cloud_preferred", true}},
      {"apple silicon", base, {"mac_apple_silicon_regional_cloud_default", true}},
      {"intel",
       with([](auto& i) { i.platform = DesktopPlatform::MacosIntel; }),
       {"mac_intel_cloud_default", true}},
      {"other", with([](auto& i) { i.platform = DesktopPlatform::Other; }), {"local_default", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_desktop_asr_route(c.in), c.expected);
  }
  EXPECT_EQ(stop_recognition_route(UploadExpected::Yes, false,
                                   with([](auto& i) { i.cloud_transcription_enabled = false; })),
            (AsrRouteDecision{"recording_start_cloud_route", true}));
  EXPECT_EQ(stop_recognition_route(UploadExpected::No, false, base),
            (AsrRouteDecision{"recording_start_local_route", false}));
  EXPECT_EQ(stop_recognition_route(UploadExpected::No, true, base).reason,
            "mac_apple_silicon_regional_cloud_default");
  EXPECT_EQ(stop_recognition_route(UploadExpected::Unknown, false, base).use_cloud, true);
}

TEST(AsrRoute, SkipReasonAndRegionalInputs) {
  EXPECT_EQ(cloud_skip_reason(true, 0, 0.0f, false, false), "empty-buffer");
  EXPECT_EQ(cloud_skip_reason(true, 9600, 0.6f, false, true), "too-short");
  EXPECT_EQ(cloud_skip_reason(true, 9600, 0.6f, true, true), std::nullopt);
  EXPECT_EQ(cloud_skip_reason(true, 24000, 1.5f, false, false), "no-voice");
  EXPECT_EQ(cloud_skip_reason(false, 0, 0.0f, false, false), std::nullopt);

  EXPECT_TRUE(cloud_cleanup_requested(true, false, " Email ", "push-to-talk"));
  EXPECT_FALSE(cloud_cleanup_requested(true, true, "clean", "push-to-talk"));
  EXPECT_FALSE(cloud_cleanup_requested(true, false, "assistant", "push-to-talk"));
  EXPECT_TRUE(cloud_cleanup_requested(false, false, "none", "Professional-Note"));

  const RegionalAvailability on{true, true, true};
  EXPECT_TRUE(regional_full_cloud_available(on, "push-to-talk", true));
  EXPECT_FALSE(regional_full_cloud_available(on, "MEETING", true));
  EXPECT_FALSE(regional_full_cloud_available(on, "push-to-talk", false));
  EXPECT_FALSE(regional_full_cloud_available({true, false, true}, "push-to-talk", true));
  EXPECT_FALSE(regional_full_cloud_available({true, true, false}, "push-to-talk", true));

  EXPECT_EQ(parse_mac_cloud_route_override(" Cleanup-Only "), MacCloudRouteOverride::CleanupOnly);
  EXPECT_EQ(parse_mac_cloud_route_override("cloud"), MacCloudRouteOverride::FullCloud);
  EXPECT_EQ(parse_mac_cloud_route_override("whatever"), MacCloudRouteOverride::Auto);
  EXPECT_EQ(parse_mac_cloud_route_override(std::nullopt), MacCloudRouteOverride::Auto);
}

TEST(RegionalBaseUrl, OnlyHttpsOrLoopbackHttp) {
  EXPECT_EQ(accepted_regional_base_url(" https://dictation.example.com/ "), "https://dictation.example.com");
  EXPECT_EQ(accepted_regional_base_url("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(accepted_regional_base_url("http://[::1]:9000/v1"), "http://[::1]:9000/v1");
  EXPECT_EQ(accepted_regional_base_url("HTTP://LOCALHOST:1"), "HTTP://LOCALHOST:1");
  EXPECT_EQ(accepted_regional_base_url("http://dictation.example.com"), std::nullopt);
  EXPECT_EQ(accepted_regional_base_url("http://localhost.evil.com"), std::nullopt);
  EXPECT_EQ(accepted_regional_base_url("http://127.0.0.1@evil.com"), std::nullopt);
  EXPECT_EQ(accepted_regional_base_url("ftp://x"), std::nullopt);
  EXPECT_EQ(accepted_regional_base_url("https://"), std::nullopt);
  EXPECT_EQ(accepted_regional_base_url(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tivro::commands::recording
