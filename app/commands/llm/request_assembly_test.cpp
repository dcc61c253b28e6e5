#include "app/commands/llm/request_assembly.h"

#include <gtest/gtest.h>

#include <map>

namespace tivro::commands::llm {
namespace {

class FixedStore : public StyleStore {
 public:
  std::map<std::pair<std::string, std::string>, StyleEntry> entries;
  std::optional<StyleEntry> get(std::string_view g, std::string_view l) const override {
    auto it = entries.find({std::string(g), std::string(l)});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::optional<StyleEntry> resolve_effective(std::string_view g, std::string_view l) const override {
    if (auto e = get(g, l)) return e;
    for (const auto& [k, v] : entries) {
      if (k.first == g) return v;
    }
    return std::nullopt;
  }
};

class FixedRegistry : public StylePresetRegistry {
 public:
  std::optional<tivro::llm::BuiltPresetPrompt> resolve_prompt(std::string_view group,
                                                              const std::optional<std::string>& id,
                                                              std::string_view language) const override {
    return tivro::llm::BuiltPresetPrompt{id.value_or(std::string(group) + "_default"), std::string(language),
                                         "Write in the " + std::string(group) + " style.", ""};
  }
};

TEST(StyleGroups, ModeDestinationAndBundleDecide) {
  StyleServices s;
  s.group_for_bundle = [](std::string_view b) -> std::optional<std::string> {
    if (b == "com.personal.chat") return "personal";
    return std::nullopt;
  };
  EXPECT_EQ(resolve_style_group_for_request("message", "other", std::nullopt, std::nullopt, s), "work");
  EXPECT_EQ(resolve_style_group_for_request("email", "chat", std::nullopt, std::nullopt, s), "email");
  EXPECT_EQ(resolve_style_group_for_request("note", "chat", std::nullopt, std::nullopt, s), std::nullopt);
  EXPECT_EQ(
      resolve_style_group_for_request("clean", "chat", std::string("com.personal.chat"), std::nullopt, s),
      "personal");
}

TEST(StylePresets, SavedEntryFallbackDefaultAndMissingRegistry) {
  StyleServices s;
  auto store = std::make_shared<FixedStore>();
  store->entries[{"work", "fr"}] = {"fr", "formal", true};
  store->entries[{"email", "en"}] = {"en", "   ", true};
  s.store = store;
  s.load = [](bool cloud) -> std::expected<std::shared_ptr<const StylePresetRegistry>, LlmCommandError> {
    if (cloud) return std::shared_ptr<const StylePresetRegistry>();  // no cloud presets folder
    return std::make_shared<FixedRegistry>();
  };
  auto de =
      resolve_style_preset_prompt(s, "work", "de", true);  // falls back to the saved fr entry, local registry
  EXPECT_EQ(de.style_preset_id, "formal");
  EXPECT_EQ(de.style_language, "de");
  auto blank = resolve_style_preset_prompt(s, "email", "", false);
  EXPECT_EQ(blank.style_preset_id, "email_default");
  EXPECT_EQ(blank.style_language, "en");

  StyleServices none;
  none.load = [](bool) -> std::expected<std::shared_ptr<const StylePresetRegistry>, LlmCommandError> {
    return std::shared_ptr<const StylePresetRegistry>();
  };
  auto r = resolve_style_preset_prompt(none, "work", "en", false);
  EXPECT_FALSE(r.prompt);
  EXPECT_TRUE(r.style_enabled);
  EXPECT_EQ(with_style_presets(none, false, [](auto&) { return std::nullopt; }).error(),
            (LlmCommandError{LlmCommandErrorKind::Presets, "Style presets not available"}));
}

TEST(RequestAssembly, BuildsTheRequestWithStyleAndEmphasis) {
  StyleServices styles;
  styles.load = [](bool) -> std::expected<std::shared_ptr<const StylePresetRegistry>, LlmCommandError> {
    return std::make_shared<FixedRegistry>();
  };
  AssemblyServices services{&styles, [](auto&, auto&) { return std::string("html_paste"); }};
  RequestContext ctx;
  ctx.task = "dictation";
  ctx.destination = "chat";
  ctx.target_language = "  German ";
  ctx.guardrails_keep = {"names"};
  tivro::llm::LlmRequest options;
  options.model_id = "qwen3-4b-instruct-2507-q4_k_m";
  auto r = build_rewrite_request_from_resolved_language(services, "hi there", "message", "en", ctx, false,
                                                        true, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mode, RewriteMode::Clean);
  EXPECT_EQ(r->style_group, "work");
  EXPECT_EQ(r->style_preset_id, "work_default");
  EXPECT_EQ(r->emphasis_mode, "rich_text_html");
  EXPECT_EQ(r->target_language, "de");
  EXPECT_EQ(r->model_id, "qwen3-4b-instruct-2507-q4_k_m");
  EXPECT_FALSE(
      build_rewrite_request_from_resolved_language(services, "x", "Summary", "en", ctx, false, true, {}));

  RequestContext email;
  email.destination = "email";
  auto note =
      build_rewrite_request_from_resolved_language(services, "x", "note", "en", email, false, false, {});
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->style_group);
  EXPECT_FALSE(note->style_enabled);
  EXPECT_FALSE(note->emphasis_mode);
}

TEST(RequestAssembly, LanguageCodesForTheModel) {
  EXPECT_EQ(fix_language_code_for_llm(std::string(" Multilingual-AUTO ")), "auto");
  EXPECT_EQ(fix_language_code_for_llm(std::string("MULTILINGUAL")), "en");
  EXPECT_EQ(fix_language_code_for_llm(std::string("xx-unknown")), "en");
  EXPECT_EQ(fix_language_code_for_llm(std::string("")), "en");
  EXPECT_EQ(fix_language_code_for_llm(std::string("deu")), "de");
  EXPECT_EQ(fix_language_code_for_llm(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_target_language(std::string("  ")), std::nullopt);
  auto detected = detect_language_code("bonjour tout le monde", [](std::string_view) {
    return std::optional<std::pair<std::string, double>>({"fra", 0.95});
  });
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->code, "fr");
  EXPECT_TRUE(detected->reliable);
  EXPECT_FALSE(detect_language_code("   ", nullptr));
}

TEST(RequestAssembly, PrefillReuseDecision) {
  tivro::llm::LlmRequest r;
  r.text = "x";
  auto a = LlmPrefillKey::from_request(r, "LlamaCpp");
  r.guardrails_avoid = {"y"};
  auto b = LlmPrefillKey::from_request(r, "LlamaCpp");
  EXPECT_EQ(prefill_key_diff(a, b), std::vector<std::string>{"guardrails"});
  EXPECT_EQ(prefill_cache_decision(1, 1, 0, 0, a, b), "prompt_mismatch");
  EXPECT_EQ(prefill_cache_decision(1, 2, 0, 5, a, a), "cache_generation_mismatch");
  EXPECT_EQ(prefill_cache_decision(1, 1, 0, 5, a, a), "slot_epoch_mismatch");
  EXPECT_EQ(prefill_cache_decision(1, 1, 0, 0, a, a), std::nullopt);
  EXPECT_TRUE(is_user_visible_llm_model("qwen3-4b-instruct-2507-q4_k_m"));
  EXPECT_FALSE(is_user_visible_llm_model("Qwen3-4b-instruct-2507-q4_k_m"));
  EXPECT_EQ(local_llm_models_dir("/data"), std::filesystem::path("/data/llm-models"));
}

}  // namespace
}  // namespace tivro::commands::llm
