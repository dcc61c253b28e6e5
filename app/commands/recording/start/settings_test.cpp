#include "app/commands/recording/start/settings.h"

#include <gtest/gtest.h>

namespace tivro::commands::recording {
namespace {
using Langs = std::vector<std::string>;

TEST(StartSettingsTest, SessionLanguagesComeFromTheRequestTheSelectionOrTheProfile) {
  struct Case {
    const char* name;
    std::optional<Langs> requested;
    const char* profile;
    Langs stored;
    Langs expected;
  };
  const Case cases[] = {
      {"request, normalised and once each", Langs{"English", "en", " FR "}, "auto", {"de"}, {"en", "fr"}},
      {"no request: the stored selection", std::nullopt, "auto", {"German", "de"}, {"de"}},
      {"a request of no language: the selection", Langs{"auto", "fast"}, "auto", {"it"}, {"it"}},
      {"nothing stored, automatic profile", std::nullopt, "auto", {}, {}},
      {"nothing stored: the profile's language", std::nullopt, "Spanish", {}, {"es"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_session_languages(c.requested, c.profile, c.stored), c.expected) << c.name;
}

TEST(StartSettingsTest, MultilingualSafetyFlagsAndTranslateTarget) {
  EXPECT_TRUE(needs_multilingual_safety("auto", {"en", "ja"}));
  EXPECT_TRUE(needs_multilingual_safety("Auto", {"fr", "zh"}));
  EXPECT_FALSE(needs_multilingual_safety("auto", {"en", "fr"}));
  EXPECT_FALSE(needs_multilingual_safety("auto", {"ja"}));
  EXPECT_FALSE(needs_multilingual_safety("en", {"en", "ja"}));

  struct Case {
    bool enabled;
    const char* mode;
    bool auto_mode;
    LlmSessionFlags expected;
  };
  const Case cases[] = {
      {true, "none", false, {false, "none"}},  {true, "none", true, {true, "clean"}},
      {false, "email", true, {true, "email"}}, {false, "email", false, {false, "email"}},
      {true, "NONE", false, {false, "NONE"}},  {true, "note", false, {true, "note"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_llm_session_flags(c.enabled, c.mode, c.auto_mode), c.expected)
        << c.mode << c.auto_mode;
  EXPECT_FALSE(llm_prefill_mode_allowed(" None "));
  EXPECT_TRUE(llm_prefill_mode_allowed("clean"));

  EXPECT_EQ(normalize_translate_target(std::string("French")), "fr");
  EXPECT_EQ(normalize_translate_target(std::string("klingonese")), std::nullopt);
  EXPECT_EQ(normalize_translate_target(std::string("")), std::nullopt);
  EXPECT_EQ(normalize_translate_target(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tivro::commands::recording
