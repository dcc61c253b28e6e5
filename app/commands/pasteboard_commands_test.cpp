#include <gtest/gtest.h>

#include "app/commands/pasteboard.h"
#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::commands::pasteboard {
namespace {

namespace pb = tivro::pasteboard;

class PasteCommandsTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  pb::testing::DeadlineClock clock{sim};
  core::Runtime runtime{clock};
  platform::SimDesktop desktop{clock};
  std::shared_ptr<pb::PasteState> state =
      std::make_shared<pb::PasteState>(std::shared_ptr<core::Clock>(&clock, [](core::Clock*) {}));
  std::shared_ptr<pb::PreferencesFile> preferences = std::make_shared<pb::PreferencesFile>();
  std::shared_ptr<pb::PasteRun> run =
      std::make_shared<pb::PasteRun>(pb::PasteDesktop{desktop, desktop, desktop, desktop}, *state, runtime);
  std::shared_ptr<pb::paste_notice::PasteNotices> notices = std::make_shared<pb::paste_notice::PasteNotices>(
      pb::paste_notice::NoticeDeps{runtime, {}, [this] { return run->newest_paste_id(); }, {}, 1});
  CommandTable table;

  void SetUp() override { register_paste_commands(table, {state, preferences, run, notices}); }
  CommandOutcome call(std::string_view name, core::Json args = core::Json::object()) {
    return table.invoke("main", name, args);
  }
};

TEST_F(PasteCommandsTest, CommandsAnswerAndRefuseBadArguments) {
  auto settings = call("get_paste_settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->is_object());
  auto changed = *settings;
  EXPECT_TRUE(call("update_paste_settings", {{"settings", changed}}));
  auto refused = call("update_paste_settings", {{"settings", "not an object"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<std::string>(refused.error()),
            "invalid args `settings` for command `update_paste_settings`: expected a JSON object");
  auto retried = call("retry_refused_paste", {{"retryId", 42u}});
  ASSERT_TRUE(retried) << error_to_json(retried.error()).dump();
  EXPECT_EQ(*retried, core::Json("unavailable"));
  EXPECT_FALSE(call("retry_refused_paste", {{"retryId", -1}}));
  EXPECT_FALSE(call("retry_refused_paste"));
  auto dismissed = call("dismiss_refused_paste", {{"attempt", 3u}});
  ASSERT_TRUE(dismissed) << error_to_json(dismissed.error()).dump();
  EXPECT_EQ(*dismissed, core::Json(nullptr));
  EXPECT_FALSE(call("dismiss_refused_paste", {{"attempt", 1.5}}));
  EXPECT_EQ(call("autopaste_overlay_ready"), core::Json(nullptr));
}

TEST_F(PasteCommandsTest, GoneDeliveryAnswersAnError) {
  state.reset();
  auto r = call("get_paste_settings");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<std::string>(r.error()), kPasteDeliveryGone);
}

}  // namespace
}  // namespace tivro::commands::pasteboard
