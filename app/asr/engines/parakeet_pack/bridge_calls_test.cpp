#include "app/asr/engines/parakeet_pack/bridge_calls.h"

#include <gtest/gtest.h>

#include "app/asr/engines/parakeet_pack/nemotron_engine.h"

namespace tivro::asr::engines::parakeet_pack {
namespace {

TEST(BridgeCalls, ComputeUnitCodes) {
  const std::pair<const char*, int> cases[] = {{"metal", 1}, {"CoreML", 2}, {"ane", 2}, {"ANE", 2},
                                               {"cpu", 3},   {" cpu", 0},   {"", 0},    {"gpu", 0}};
  for (auto [text, code] : cases) EXPECT_EQ(compute_unit_code(text), code) << text;
}

TEST(BridgeCalls, InvalidUtf8InBridgeTextsIsReplaced) {
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut-off sequence
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
}

TEST(BridgeCalls, RetryRunsOnceAfterASuccessfulReset) {
  int attempts = 0, resets = 0;
  auto failing = [&]() -> core::asr::AsrResult<core::asr::AsrTranscription> {
    return core::fail(core::asr::AsrErrorKind::Failed, "attempt " + std::to_string(++attempts));
  };
  auto ok_reset = [&]() -> core::asr::AsrResult<void> {
    ++resets;
    return {};
  };
  EXPECT_EQ(transcribe_with_retry("X", failing, ok_reset).error().message,
            "X transcription failed after reset. primary=attempt 1, retry=attempt 2");
  EXPECT_EQ(resets, 1);

  attempts = 0;
  auto bad_reset = [&]() -> core::asr::AsrResult<void> {
    return core::fail(core::asr::AsrErrorKind::Failed, "stuck");
  };
  EXPECT_EQ(transcribe_with_retry("X", failing, bad_reset).error().message,
            "X reset failed after primary error: stuck");
  EXPECT_EQ(attempts, 1);

  attempts = 0;
  auto second_works = [&]() -> core::asr::AsrResult<core::asr::AsrTranscription> {
    if (++attempts == 1) return core::fail(core::asr::AsrErrorKind::Failed, "first");
    return core::asr::AsrTranscription{.text = "fine"};
  };
  EXPECT_EQ(transcribe_with_retry("X", second_works, ok_reset)->text, "fine");
}

TEST(NemotronLanguageHint, FollowsLanguageAndAllowlist) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    std::optional<std::string> language;
    List allowlist;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"JA", std::nullopt, "ja-JP"},
      {" fr ", std::nullopt, "fr"},
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"de", List{{"de", "ja_JP"}}, std::nullopt},
      {"de", List{{"ja"}}, "de"},
      {"de", List{{"en", " JA-jp "}}, std::nullopt},
      {"de", List{{"en", "jav"}}, "de"},
      {std::nullopt, List{{"en", "fr"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    core::asr::TranscribeOptions o;
    o.language = c.language;
    o.language_allowlist = c.allowlist;
    EXPECT_EQ(nemotron_language_hint(o), c.hint) << c.language.value_or("<none>");
  }
}

}  // namespace
}  // namespace tivro::asr::engines::parakeet_pack
