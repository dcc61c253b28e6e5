#include "app/pasteboard/session_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/sim_clock.h"

namespace tivro::pasteboard {
namespace {

using focus_inspector::AppInfo;

struct FixedIdentifier : LanguageIdentifier {
  std::optional<IdentifiedLanguage> answer;
  mutable int calls = 0;
  std::optional<IdentifiedLanguage> identify(std::string_view) const override {
    ++calls;
    return answer;
  }
};

class ContextTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  PasteState state{clock};
  AppInfo app(std::string name, std::string bundle, int pid = 10) {
    return AppInfo{.name = name, .bundle_id = bundle, .process_id = pid, .detected_at = 1'750'000'000};
  }
};

TEST_F(ContextTest, TargetChosenFromRecordedContextsSkippingThisProgram) {
  EXPECT_FALSE(capture_session_context(state).app_name);
  state.recording_app_context.set(app("Tivro", "com.tivro.desktop", 1));
  EXPECT_EQ(capture_session_context(state).app_name, "Tivro");  // only this program known
  state.detected_app_context.set(app("Notes", "com.apple.Notes", 2));
  EXPECT_EQ(capture_session_context(state).pid, 2);
  state.recording_app_context.set(app("Mail", "com.apple.mail", 3));
  EXPECT_EQ(capture_session_context(state).pid, 3);
  // Both recorded contexts are this program: the fallback wins, whatever it is.
  state.recording_app_context.set(app("Tivro", "com.tivro.desktop", 1));
  state.detected_app_context.set(app("Tivro", " COM.TIVRO.DESKTOP ", 4));
  state.fallback_app_context.set(app("Tivro helper", "x.tivro.helper", 5));
  EXPECT_EQ(capture_session_context(state).pid, 5);
  state.fallback_app_context.set(std::nullopt);
  EXPECT_EQ(capture_session_context(state).pid, 4);
}

TEST_F(ContextTest, Freshness) {
  PasteSessionContext c = PasteSessionContext::from(app("Notes", "com.apple.Notes"));
  EXPECT_TRUE(is_context_fresh(c, true, 5'000, *clock));
  clock->set_wall(core::Clock::wall_time{std::chrono::seconds{1'750'000'010}});
  EXPECT_TRUE(is_context_fresh(c, true, 25'000, *clock));  // exactly 10 s later
  clock->set_wall(core::Clock::wall_time{std::chrono::milliseconds{1'750'000'010'001}});
  EXPECT_FALSE(is_context_fresh(c, true, 25'000, *clock));
  EXPECT_TRUE(is_context_fresh(c, false, 25'000, *clock));
  c.detected_at.reset();
  EXPECT_FALSE(is_context_fresh(c, true, 25'000, *clock));
  c.bundle_id.reset();
  EXPECT_FALSE(is_context_fresh(c, false, 0, *clock));
}

TEST_F(ContextTest, BlockMessagesAndMerge) {
  EXPECT_EQ(describe_blocked_context_message({"Bank", std::nullopt, BlockReason::SecureField}),
            "Secure field detected in Bank. Text copied to clipboard only.");
  EXPECT_EQ(describe_blocked_context_message({std::nullopt, std::nullopt, BlockReason::BlockedApp}),
            "This app is in your blocked apps list. Text copied to clipboard.");
  EXPECT_EQ(describe_blocked_context_message({"x", std::nullopt, BlockReason::ManualRequired}),
            "macOS password prompt detected. Paste manually from the clipboard.");
  EXPECT_EQ(describe_blocked_context_message({"x", std::nullopt, BlockReason::UnsafeTarget}),
            "Text copied to clipboard.");
  PasteSessionContext c;
  c.app_name = "Kept";
  merge_block_context(c, {"Other", "com.other", BlockReason::SecureField});
  EXPECT_EQ(c.app_name, "Kept");
  EXPECT_EQ(c.bundle_id, "com.other");
}

TEST_F(ContextTest, RecordingSkipsWhenStoreBusy) {
  auto id = record_paste_session(state, {.original_text = "hi"});
  ASSERT_TRUE(id);
  std::unique_lock held(state.sessions_mutex);
  std::optional<std::string> second = "unset";
  std::thread t([&] { second = record_paste_session(state, {.original_text = "again"}); });
  t.join();  // returns without waiting for the held lock
  EXPECT_FALSE(second);
  EXPECT_EQ(state.sessions_store.size(), 1u);
}

TEST(BaselineCapture, Cases) {
  struct Case {
    const char* before;
    const char* after;
    const char* pasted;
    std::optional<std::string> baseline;
    std::string anchor_before;
    std::string anchor_after;
  };
  const Case cases[] = {
      {"Hi ", "Hi there", "there", "there", "Hi ", ""},
      {"Hello world", "Hello world again", "again", "world again", "Hello ", ""},
      {"a b", "a x b", "x", "x b", "a ", ""},
      {"abc", "abcdef", "xyz", std::nullopt, "", ""},
      {"", "typed", "typed", std::nullopt, "", ""},
      {"same", "same", "x", std::nullopt, "", ""},
      {"Grüße ", "Grüße Straße und", "Straße und", "Straße und", "Grüße ", ""},
  };
  for (const auto& c : cases) {
    auto got = compute_baseline_capture(c.before, c.after, c.pasted);
    ASSERT_EQ(got.has_value(), c.baseline.has_value()) << c.after;
    if (!got) continue;
    EXPECT_EQ(got->baseline_text, *c.baseline);
    EXPECT_EQ(got->anchor_before, c.anchor_before);
    EXPECT_EQ(got->anchor_after, c.anchor_after);
    EXPECT_EQ(std::string_view(c.after).substr(got->start, got->end - got->start), got->baseline_text);
    EXPECT_TRUE(got->anchors_found);
    EXPECT_FALSE(got->unverified);
  }
  // Anchors are cut to 32 characters each side.
  std::string left(40, 'l'), right(40, 'r');
  auto got = compute_baseline_capture(left + "  " + right, left + " new " + right, "new");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->baseline_text, "new");
  EXPECT_EQ(got->anchor_before, left.substr(0, 31) + " ");
  EXPECT_EQ(got->anchor_after, " " + right.substr(0, 31));
}

TEST_F(ContextTest, LanguageSanitisingAndSelection) {
  EXPECT_FALSE(sanitize_language("  auto "));
  EXPECT_FALSE(sanitize_language("MULTILINGUAL"));
  EXPECT_EQ(sanitize_language(" en-US "), "en");

  state.selected_languages.set({"en", "en"});
  EXPECT_EQ(resolve_language_code(state), "en");
  EXPECT_TRUE(has_multi_language_selection(state));
  state.selected_languages.set({"auto", "fr"});
  EXPECT_FALSE(has_multi_language_selection(state));
  EXPECT_EQ(resolve_language_code(state), "fr");
  state.selected_languages.set({"de", "fr"});
  state.selected_language.set("it");
  EXPECT_EQ(resolve_language_code(state), "it");
  state.selected_languages.set({"multilingual"});
  EXPECT_TRUE(has_multi_language_selection(state));
}

TEST_F(ContextTest, DetectionAndOverride) {
  FixedIdentifier id;
  id.answer = IdentifiedLanguage{"es", 0.95};
  EXPECT_EQ(detect_language_code("Hola", id), "es");
  EXPECT_FALSE(detect_language_code(" Ho ", id));
  EXPECT_EQ(id.calls, 1);
  id.answer = IdentifiedLanguage{"xyz", 0.9};
  EXPECT_FALSE(detect_language_code("some text", id));  // not above 0.9
  id.answer = IdentifiedLanguage{"XYZ", 0.99};
  EXPECT_EQ(detect_language_code("some text", id), "xyz");

  EXPECT_EQ(resolve_language_with_override("de", "en", "fr", "it", false), "de");
  EXPECT_EQ(resolve_language_with_override({}, "en", "fr", "it", false), "en");
  EXPECT_EQ(resolve_language_with_override({}, "en", "fr", "it", true), "fr");
  EXPECT_EQ(resolve_language_with_override({}, {}, {}, "it", true), "it");

  // The detector this program ships with.
  EXPECT_EQ(
      detect_language_code("Bonjour tout le monde, je voudrais un café avec du lait chaud s'il vous plaît"),
      "fr");
}

TEST(ScriptHints, Cases) {
  EXPECT_EQ(sanitize_script_hint("  hangul"), "Hangul");
  EXPECT_EQ(sanitize_script_hint("tamil"), "Tamil");
  EXPECT_EQ(sanitize_script_hint("ÉCRIT"), "ÉCRIT");
  EXPECT_FALSE(sanitize_script_hint("  "));
  EXPECT_EQ(script_hint_for_language("zh_TW", "abc"), "CJK");
  EXPECT_EQ(script_hint_for_language("en-GB", "Привет"), "Cyrillic");
  EXPECT_FALSE(script_hint_for_language("pt", "12345"));
  EXPECT_EQ(script_hint_for_language(std::nullopt, "γειά σου"), "Greek");
  EXPECT_EQ(detect_script_hint("こんにちは abc"), "CJK");
  EXPECT_EQ(detect_script_hint("안녕"), "Hangul");
  EXPECT_EQ(detect_script_hint("مرحبا"), "Arabic");
  EXPECT_EQ(detect_script_hint("नमस्ते"), "Devanagari");
  EXPECT_EQ(detect_script_hint("สวัสดี"), "Thai");
  EXPECT_FALSE(detect_script_hint("   123 !"));
}

TEST_F(ContextTest, ResolutionForAPaste) {
  FixedIdentifier id;
  id.answer = IdentifiedLanguage{"fr", 0.99};
  PasteSessionContext c;
  resolve_language_and_script(state, c, "Привет мир", std::nullopt, std::nullopt, id);
  EXPECT_EQ(c.language, "fr");
  EXPECT_EQ(c.script_hint, "Cyrillic");
  resolve_language_and_script(state, c, "hello", "de", "cjk", id);
  EXPECT_EQ(c.language, "de");
  EXPECT_EQ(c.script_hint, "CJK");
}

}  // namespace
}  // namespace tivro::pasteboard
