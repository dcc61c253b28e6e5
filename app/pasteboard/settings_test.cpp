#include "app/pasteboard/settings.h"

#include <gtest/gtest.h>

#include "app/commands/pasteboard.h"
#include "core/atomic_file.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::pasteboard {
namespace {

core::Json full(std::string newline = "Smart") {
  return core::Json{{"auto_paste_enabled", false},
                    {"clipboard_only_mode", true},
                    {"paste_delay_ms", 40},
                    {"newline_handling", newline},
                    {"retry_count", 2},
                    {"retry_delay_ms", 50}};
}

TEST(PasteSettingsJson, DefaultsAndKeyOrder) {
  auto j = to_json(PasteSettings{});
  EXPECT_EQ(core::to_json_text(j),
            R"({"auto_paste_enabled":true,"clipboard_only_mode":false,"paste_delay_ms":0,)"
            R"("newline_handling":"Smart","retry_count":3,"retry_delay_ms":100})");
}

TEST(PasteSettingsJson, ReadingRules) {
  auto ok = paste_settings_from_json(full());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->retry_count, 2u);
  EXPECT_EQ(ok->newline_handling, NewlineHandling::Smart);

  auto lower = paste_settings_from_json(full("smart"));
  ASSERT_FALSE(lower);
  EXPECT_NE(lower.error().message.find("Preserve"), std::string::npos);

  auto missing = full();
  missing.erase("retry_delay_ms");
  auto err = paste_settings_from_json(missing);
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().message.find("retry_delay_ms"), std::string::npos);

  auto extra = full();
  extra["unknown"] = 1;
  EXPECT_TRUE(paste_settings_from_json(extra));

  auto tagged = full();
  tagged["newline_handling"] = core::Json{{"Remove", nullptr}};
  EXPECT_EQ(paste_settings_from_json(tagged)->newline_handling, NewlineHandling::Remove);

  EXPECT_TRUE(paste_settings_from_json(core::Json::array({true, false, 0, "Preserve", 3, 100})));
  EXPECT_FALSE(paste_settings_from_json(core::Json::array({true, false, 0, "Preserve", 3})));
  EXPECT_FALSE(core::parse_json(R"({"auto_paste_enabled":true,"auto_paste_enabled":false})"));
  auto negative = full();
  negative["paste_delay_ms"] = -1;
  EXPECT_FALSE(paste_settings_from_json(negative));
}

TEST(PasteSettingsCommands, UpdatePersistsAndGetReturnsLiveValue) {
  testing::TempDir dir;
  PasteState state(std::make_shared<core::SimClock>());
  PreferencesFile prefs(dir / "preferences.json");
  ASSERT_TRUE(core::write_file_atomically(dir / "preferences.json", R"({"theme":"dark"})"));

  EXPECT_EQ(commands::pasteboard::get_paste_settings(state), to_json(PasteSettings{}));
  auto r = commands::pasteboard::update_paste_settings(state, prefs, full("Preserve"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(commands::pasteboard::get_paste_settings(state)["newline_handling"], "Preserve");

  auto file = core::parse_json(*core::read_file(dir / "preferences.json"));
  EXPECT_EQ((*file)["theme"], "dark");
  EXPECT_EQ((*file)["paste_settings"]["paste_delay_ms"], 40);
  auto loaded = load_saved_paste_settings(prefs);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->newline_handling, NewlineHandling::Preserve);

  EXPECT_FALSE(commands::pasteboard::update_paste_settings(state, prefs, full("smart")));
  EXPECT_EQ(commands::pasteboard::get_paste_settings(state)["newline_handling"], "Preserve");
}

TEST(PasteSettingsCommands, UnknownPreferencesFolderStillUpdatesLiveValue) {
  PasteState state(std::make_shared<core::SimClock>());
  PreferencesFile prefs;
  ASSERT_TRUE(commands::pasteboard::update_paste_settings(state, prefs, full()));
  EXPECT_FALSE(state.settings.get().auto_paste_enabled);
  EXPECT_FALSE(load_saved_paste_settings(prefs));
}

TEST(PasteSettingsCommands, ExtremeDelaysAreClampedOnUpdateAndLoad) {
  testing::TempDir dir;
  PasteState state(std::make_shared<core::SimClock>());
  PreferencesFile prefs(dir / "preferences.json");
  auto huge = full();
  huge["paste_delay_ms"] = UINT64_MAX;
  huge["retry_count"] = 0;
  huge["retry_delay_ms"] = 1'000'000;
  ASSERT_TRUE(commands::pasteboard::update_paste_settings(state, prefs, huge));
  auto live = state.settings.get();
  EXPECT_EQ(live.paste_delay_ms, kMaxPasteDelayMs);
  EXPECT_EQ(live.retry_count, kMinRetryCount);
  EXPECT_EQ(live.retry_delay_ms, kMaxRetryDelayMs);

  core::Json file{{"paste_settings", huge}};
  ASSERT_TRUE(core::write_file_atomically(dir / "preferences.json", core::to_json_text(file)));
  auto loaded = load_saved_paste_settings(prefs);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->paste_delay_ms, kMaxPasteDelayMs);
  EXPECT_EQ(loaded->retry_count, kMinRetryCount);
}

TEST(PasteSettingsCommands, BrokenPreferencesFileIsLeftAlone) {
  testing::TempDir dir;
  PasteState state(std::make_shared<core::SimClock>());
  PreferencesFile prefs(dir / "preferences.json");
  ASSERT_TRUE(core::write_file_atomically(dir / "preferences.json", "{not json"));
  ASSERT_TRUE(commands::pasteboard::update_paste_settings(state, prefs, full()));
  EXPECT_EQ(*core::read_file(dir / "preferences.json"), "{not json");
  EXPECT_FALSE(load_saved_paste_settings(prefs));
}

}  // namespace
}  // namespace tivro::pasteboard
