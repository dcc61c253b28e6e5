#include "app/pasteboard/target_resolution.h"

#include <gtest/gtest.h>

namespace tivro::pasteboard {
namespace {

constexpr std::uint64_t kNowMs = 1'750'000'000'000;

focus_inspector::AppInfo info(std::string bundle, std::int32_t pid, std::uint64_t detected_at_ms) {
  return {
      .name = bundle + " app", .bundle_id = bundle, .process_id = pid, .detected_at = detected_at_ms / 1000};
}

TEST(TargetResolution, CandidatesInOrderNeverThisProgram) {
  struct Case {
    const char* name;
    std::optional<SourceApplication> source;
    std::optional<focus_inspector::AppInfo> fallback;
    PasteSessionContext context;
    std::optional<std::string> bundle;
    std::optional<std::int32_t> pid;
    bool from_fallback;
    bool is_self;
  };
  PasteSessionContext own{.app_name = "Tivro", .bundle_id = "com.tivro.desktop", .pid = 1};
  std::vector<Case> cases = {
      {"source wins", SourceApplication{"com.apple.TextEdit", 10}, info("com.apple.Notes", 11, kNowMs), own,
       "com.apple.TextEdit", 10, false, false},
      {"source is self, fresh fallback", SourceApplication{"com.tivro.desktop", 1},
       info("com.apple.Notes", 11, kNowMs - 10'000), own, "com.apple.Notes", 11, true, false},
      {"stale fallback skipped", std::nullopt, info("com.apple.Notes", 11, kNowMs - 11'000),
       PasteSessionContext{.app_name = "Mail", .bundle_id = "com.apple.mail", .pid = 12}, "com.apple.mail",
       12, false, false},
      {"fallback from the future is fresh", std::nullopt, info("com.apple.Notes", 11, kNowMs + 60'000), own,
       "com.apple.Notes", 11, true, false},
      {"context without bundle", std::nullopt, std::nullopt, PasteSessionContext{.pid = 33}, std::nullopt, 33,
       false, false},
      {"self fallback dropped, all self", SourceApplication{"com.tivro.desktop", 1},
       info("com.tivro.desktop", 1, kNowMs), own, std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto r = resolve_autopaste_target_resolution(c.source, c.fallback, c.context, kNowMs);
    EXPECT_EQ(r.target_bundle_id, c.bundle) << c.name;
    EXPECT_EQ(r.target_pid, c.pid) << c.name;
    EXPECT_EQ(r.target_from_fallback, c.from_fallback) << c.name;
    EXPECT_EQ(r.target_is_self, c.is_self) << c.name;
  }
}

TEST(TargetResolution, FreshnessBoundaryAndOverflow) {
  focus_inspector::AppInfo a{.bundle_id = "x"};
  a.detected_at = (kNowMs - 10'000) / 1000;
  EXPECT_TRUE(fallback_context_is_fresh(a, kNowMs));
  EXPECT_FALSE(fallback_context_is_fresh(a, kNowMs + 1));
  a.detected_at = UINT64_MAX / 10;  // its product with 1000 overflows
  EXPECT_TRUE(fallback_context_is_fresh(a, kNowMs));
}

}  // namespace
}  // namespace tivro::pasteboard
