#include "app/commands/command_table.h"

#include <gtest/gtest.h>

#include <future>

#include "core/sim_clock.h"

namespace tivro::commands {
namespace {

struct Point {
  int x = 0;
  int y = 0;
};
void from_json(const core::Json& j, Point& p) {
  p.x = j.at("x").get<int>();
  p.y = j.at("y").get<int>();
}

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.add_sync(
        "echo",
        [](std::string text, std::optional<bool> loud) { return loud.value_or(false) ? text + "!" : text; },
        arg<std::string>("text"), arg<std::optional<bool>>("loud"));
    table.add_sync(
        "sum", [](std::uint32_t a, std::int64_t b) { return static_cast<std::int64_t>(a) + b; },
        arg<std::uint32_t>("a"), arg<std::int64_t>("b"));
    table.add_sync(
        "point_norm", [](Point p) { return p.x * p.x + p.y * p.y; }, arg<Point>("point"));
    table.add_sync("nothing", [] {});
    table.add_sync("fails_text", []() -> std::expected<int, std::string> { return std::unexpected("boom"); });
    table.add_sync("fails_kinded", []() -> std::expected<int, ArgError> {
      return core::fail(ArgErrorKind::Invalid, "kinded boom");
    });
    table.add_sync("fails_payload", []() -> std::expected<void, CommandErrorPayload> {
      return std::unexpected(
          CommandErrorPayload::with_details("capture_contention_blocked", "Finish first.", "x"));
    });
    table.add_sync("throws", []() -> int { throw std::runtime_error("handler bug"); });
    table.add_sync("who", [](const CallerContext& ctx) { return std::string(ctx.window_label); });
    table.add_sync("delete_account", [] { return true; });
  }
  CommandTable table;
};

TEST_F(CommandTableTest, DecodesArgumentsAndEncodesAnswers) {
  struct Case {
    const char* name;
    const char* args;
    const char* ok;     // expected JSON result, or null when an error is expected
    const char* error;  // expected error JSON
  };
  const Case cases[] = {
      {"echo", R"({"text":"hi"})", R"("hi")", nullptr},
      {"echo", R"({"text":"hi","loud":true,"extra":[1,2]})", R"("hi!")", nullptr},
      {"echo", R"({"text":"hi","loud":null})", R"("hi")", nullptr},
      {"echo", R"({})", nullptr, R"("command echo missing required key text")"},
      {"sum", R"({"a":2,"b":-5})", "-3", nullptr},
      {"point_norm", R"({"point":{"x":3,"y":4}})", "25", nullptr},
      {"nothing", R"({})", "null", nullptr},
      {"nothing", R"(null)", "null", nullptr},
      {"fails_text", R"({})", nullptr, R"("boom")"},
      {"fails_kinded", R"({})", nullptr,
       R"("kinded boom")"},  // a module's error reaches the page as its text
      {"fails_payload", R"({})", nullptr,
       R"({"code":"capture_contention_blocked","details":"x","message":"Finish first."})"},
      {"throws", R"({})", nullptr, R"("command throws failed: handler bug")"},
      {"Echo", R"({"text":"hi"})", nullptr, R"("Command Echo not found")"},
      {"echo ", R"({"text":"hi"})", nullptr, R"("Command echo  not found")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto out = table.invoke("main", c.name, *core::parse_json(c.args));
    if (c.ok != nullptr) {
      ASSERT_TRUE(out.has_value()) << core::to_json_text(error_to_json(out.error()));
      EXPECT_EQ(*out, *core::parse_json(c.ok));
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(core::to_json_text(error_to_json(out.error())), c.error);
    }
  }
}

TEST_F(CommandTableTest, BadArgumentsNameTheFirstFailingKeyOnly) {
  struct Case {
    const char* args;
    const char* starts_with;
  };
  const Case cases[] = {
      {R"({"a":null,"b":1})", "invalid args `a` for command `sum`: "},
      {R"({"a":-1,"b":1})", "invalid args `a` for command `sum`: "},
      {R"({"a":1.5,"b":1})", "invalid args `a` for command `sum`: "},
      {R"({"a":4294967296,"b":1})", "invalid args `a` for command `sum`: "},
      {R"({"a":"1","b":"x"})", "invalid args `a` for command `sum`: "},
      {R"({"a":1,"b":18446744073709551615})", "invalid args `b` for command `sum`: "},
      {R"({"a":1})", "command sum missing required key b"},
      {R"([1,2])", "command sum expected a JSON object of arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = table.invoke("main", "sum", *core::parse_json(c.args));
    ASSERT_FALSE(out.has_value());
    auto text = std::get<std::string>(out.error());
    EXPECT_EQ(text.rfind(c.starts_with, 0), 0u) << text;
  }
  auto shape = table.invoke("main", "point_norm", *core::parse_json(R"({"point":{"x":1}})"));
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(std::get<std::string>(shape.error()).rfind("invalid args `point` for command `point_norm`: ", 0),
            0u);
}

TEST_F(CommandTableTest, AccountDeletionAnswersOnlyTheMainWindow) {
  EXPECT_TRUE(table.invoke("main", "delete_account", core::Json::object()).has_value());
  auto refused = table.invoke("recording_overlay", "delete_account", core::Json::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<std::string>(refused.error()),
            "Command delete_account is only allowed from the main window");
  for (auto name : {"account_erase_start", "account_erase_retry", "account_erase_status"})
    EXPECT_TRUE(is_main_window_only(name)) << name;
  EXPECT_FALSE(is_main_window_only("get_hardware_profile"));
  // Other commands stay open to every window, and see which window called.
  EXPECT_EQ(*table.invoke("vocabulary_overlay", "who", core::Json::object()), "vocabulary_overlay");
}

TEST_F(CommandTableTest, ADuplicateNameKeepsTheFirstHandler) {
  table.add_sync("echo", [] { return std::string("second"); });
  EXPECT_EQ(*table.invoke("main", "echo", *core::parse_json(R"({"text":"first"})")), "first");
}

TEST(CommandTableDispatch, AsyncCommandsAnswerFromATaskAndUnknownNamesAreNotAnswered) {
  core::SimClock clock;
  core::Runtime runtime(clock);
  CommandTable table(&runtime);
  std::promise<void> release;
  auto released = release.get_future().share();
  table.add_async(
      "slow",
      [released](int n) {
        released.wait();
        return n * 2;
      },
      arg<int>("n"));
  table.add_sync("fast", [] { return 1; });

  std::promise<CommandOutcome> slow_answer;
  EXPECT_TRUE(table.dispatch("main", "slow", *core::parse_json(R"({"n":21})"),
                             [&](CommandOutcome o) { slow_answer.set_value(std::move(o)); }));
  // The dispatcher returned before the handler finished.
  auto slow_future = slow_answer.get_future();
  EXPECT_EQ(slow_future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  std::promise<CommandOutcome> missing_key;
  EXPECT_TRUE(table.dispatch("main", "slow", core::Json::object(),
                             [&](CommandOutcome o) { missing_key.set_value(std::move(o)); }));
  auto missing = missing_key.get_future().get();
  EXPECT_EQ(std::get<std::string>(missing.error()), "command slow missing required key n");

  int fast = 0;
  EXPECT_TRUE(
      table.dispatch("main", "fast", core::Json::object(), [&](CommandOutcome o) { fast = o->get<int>(); }));
  EXPECT_EQ(fast, 1);  // sync commands are answered before dispatch returns

  bool answered = false;
  EXPECT_FALSE(
      table.dispatch("main", "nope", core::Json::object(), [&](CommandOutcome) { answered = true; }));
  EXPECT_FALSE(answered);

  release.set_value();
  EXPECT_EQ(*slow_future.get(), 42);
}

TEST(CommandErrorPayloadJson, DetailsOnlyWhenPresentEvenIfEmpty) {
  EXPECT_EQ(
      core::to_json_text(core::Json(CommandErrorPayload::make("engine_initialize_failed", "Modèle absent"))),
      R"({"code":"engine_initialize_failed","message":"Modèle absent"})");
  EXPECT_EQ(core::to_json_text(core::Json(CommandErrorPayload::with_details("update_installing", "m", ""))),
            R"({"code":"update_installing","details":"","message":"m"})");
}

}  // namespace
}  // namespace tivro::commands
