#include "app/commands/recording/start/capture_preparation.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/sim_clock.h"

namespace tivro::commands::recording {
namespace {
using namespace std::chrono_literals;

TEST(CapturePreparation, WishesOfTheRecording) {
  struct Case {
    const char* name;
    CaptureWishInputs in;
    CaptureWishes want;
  };
  const Case cases[] = {
      {"dictation with the live preview", {"push-to-talk", true}, {false, true, false, false}},
      {"a meeting never wants the preview", {"Meeting", true}, {true, false, false, false}},
      {"assistant on wants wake detection", {std::nullopt, false, true}, {false, false, true, false}},
      {"not for the internal draft", {std::nullopt, false, true, true}, {false, false, false, false}},
      {"prefill with a local preview prefill",
       {std::nullopt, false, false, false, true, true, false},
       {false, false, false, true}},
      {"prefill on a full-cloud route",
       {std::nullopt, false, false, false, true, false, true},
       {false, false, false, true}},
      {"no prefill when not allowed",
       {std::nullopt, false, false, false, false, true, true},
       {false, false, false, false}},
      {"no prefill on a route without it", {std::nullopt, false, false, false, true, false, false}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_wishes(c.in), c.want) << c.name;
}

TEST(CapturePreparation, StartCueMarkAndFinalRoute) {
  EXPECT_TRUE(start_cue_mark(true, std::nullopt));
  EXPECT_TRUE(start_cue_mark(true, "push-to-talk"));
  EXPECT_FALSE(start_cue_mark(true, "Quick-Transcript"));
  EXPECT_FALSE(start_cue_mark(false, "meeting"));

  struct Case {
    const char* name;
    std::uint8_t hint;
    bool force, note_busy, draft;
    LocalRouteWarmupFlags want;
  };
  const Case cases[] = {
      {"local", kRouteLocal, false, false, false, {true, true, true}},
      {"clean-up in the cloud", kRouteCleanupInCloud, false, false, false, {true, true, true}},
      {"cloud language model forced", kRouteCleanupInCloud, true, false, false, {false, false, true}},
      {"a note is being written", kRouteLocal, false, true, false, {false, false, true}},
      {"internal draft", kRouteLocal, false, false, true, {false, false, true}},
      {"full cloud warms nothing", kRouteFullCloud, false, false, false, {false, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(final_route(kDesktopPlatform, c.hint, c.force, c.note_busy, c.draft), c.want) << c.name;
}

TEST(CapturePreparation, PrimaryModelFallsBackOnlyWhenTheCloudDidNotStart) {
  struct Case {
    const char* name;
    bool full_cloud, upload_started;
    std::optional<std::string> fallback;
    std::string model;
    bool differs;
  };
  const Case cases[] = {
      {"local route", false, false, "parakeet", "cloud-model", false},
      {"full cloud streaming", true, true, "parakeet", "cloud-model", false},
      {"full cloud without upload", true, false, "parakeet", "parakeet", true},
      {"full cloud without upload or fallback", true, false, std::nullopt, "cloud-model", false},
  };
  for (const auto& c : cases) {
    auto got = choose_primary_model("cloud-model", c.full_cloud, c.upload_started, c.fallback);
    EXPECT_EQ(got.model, c.model) << c.name;
    EXPECT_EQ(got.differs, c.differs) << c.name;
  }
}

TEST(CapturePreparation, RegionalPromptContextAtStart) {
  auto watch = std::make_shared<DictionaryEntriesWatch>();
  auto note =
      build_start_regional_prompt_context({"en", "de"}, "1.2.3", "clean", "Professional-Note", watch, true);
  EXPECT_EQ(note.languages, (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(note.dictionary_entries, core::Json::array()) << "the entries arrive through the receiver";
  EXPECT_EQ(note.app_version, "1.2.3");
  EXPECT_EQ(note.mode, "clean");
  EXPECT_FALSE(note.text);
  EXPECT_EQ(note.routing_policy_version, "desktop-cloud-accel-regional-first-v3");
  EXPECT_EQ(note.recording_kind, "professional_note");
  EXPECT_EQ(note.dictionary_entries_receiver, watch);
  EXPECT_TRUE(note.start_cue_mark);
  EXPECT_FALSE(
      build_start_regional_prompt_context({}, "", "clean", "meeting", nullptr, false).recording_kind);
}

TEST(DictionaryEntriesWatchTest, EveryReceiverGetsTheValueAndAClosedWatchGivesNone) {
  DictionaryEntriesWatch watch;
  std::optional<core::Json> first, second;
  std::thread a([&] { first = watch.wait(); });
  std::thread b([&] { second = watch.wait(); });
  watch.publish(core::Json::array({"Tivro"}));
  a.join();
  b.join();
  EXPECT_EQ(first, core::Json::array({"Tivro"}));
  EXPECT_EQ(second, first) << "a second receiver is not left with a moved-from value";
  watch.publish(core::Json::array());
  EXPECT_EQ(watch.wait(), first) << "the first value stays";

  DictionaryEntriesWatch closed;
  std::optional<core::Json> got = core::Json::array();
  std::thread c([&] { got = closed.wait(); });
  closed.close();
  c.join();
  EXPECT_FALSE(got);

  core::SimClock clock;
  DictionaryEntriesWatch pending;
  std::optional<core::Json> timed = core::Json::array();
  std::thread d([&] { timed = pending.wait_for(clock, 500ms); });
  clock.wait_for_waiters(1);
  clock.advance(500ms);
  d.join();
  EXPECT_FALSE(timed) << "a bounded wait ends at its limit without a value";
}

TEST(CapturePreparation, DecoderFeedsAndPreviewLanguages) {
  const LocalRouteWarmupFlags local{true, true, true}, cloud{};
  struct Case {
    const char* name;
    LocalRouteWarmupFlags route;
    bool preview_active, live_capture;
    DecoderFeedTargets want;
  };
  const Case cases[] = {
      {"local without preview", local, false, false, {true, false}},
      {"local with preview", local, true, false, {false, true}},
      {"local with preview, model needs live capture", local, true, true, {true, true}},
      {"full cloud with preview", cloud, true, true, {false, true}},
      {"full cloud without preview", cloud, false, false, {false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decoder_feed_targets(c.route, c.preview_active, c.live_capture), c.want) << c.name;

  using L = std::vector<std::string>;
  EXPECT_EQ(preview_language_allowlist({"fr", "de"}, true), (L{"fr", "de", "en"}));
  EXPECT_EQ(preview_language_allowlist({"en", "de"}, true), (L{"en", "de"}));
  EXPECT_EQ(preview_language_allowlist({"fr"}, false), (L{"fr"}));
  EXPECT_EQ(preview_language_allowlist({}, false), L{}) << "empty allows every language";
}

}  // namespace
}  // namespace tivro::commands::recording
