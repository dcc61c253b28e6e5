#include "app/pasteboard/app_timing.h"

#include <gtest/gtest.h>

namespace tivro::pasteboard {
namespace {

TEST(AppTiming, Families) {
  struct Case {
    std::optional<std::string> bundle;
    std::optional<std::string> name;
    AppTypingTiming timing;
    bool at_tab;
    bool vs_spacing;
  };
  const AppTypingTiming vs{150, 900, 300}, cursor{180, 500, 120}, other{120, 350, 80};
  const Case cases[] = {
      {{}, {}, other, false, false},
      {"com.microsoft.VSCode", {}, vs, true, true},
      {"com.example.editor", "Visual Studio Code", vs, false, true},
      {"com.example", "My Cursor and Visual Studio", vs, true, true},
      {"com.todesktop.230313mzl4w4u92", {}, other, true, false},
      {"com.exafunction.windsurf", {}, cursor, true, false},
      {{}, "Anti-Gravity", cursor, false, false},
      {{}, "ÇURSOR", other, false, false},  // lower-cases to "çursor": no plain "cursor" inside
      {{}, "CURSOR", cursor, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle.value_or("-") + " / " + c.name.value_or("-"));
    EXPECT_EQ(timing_for_app(c.bundle, c.name), c.timing);
    EXPECT_EQ(bundle_supports_at_tab(c.bundle, c.name), c.at_tab);
    EXPECT_EQ(bundle_supports_vs_code_spacing(c.bundle, c.name), c.vs_spacing);
  }
  EXPECT_EQ(unicode_lower("ÉCRIT Straße"), "écrit straße");
}

}  // namespace
}  // namespace tivro::pasteboard
