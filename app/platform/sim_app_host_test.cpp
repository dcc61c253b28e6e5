#include "app/platform/sim_app_host.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tivro::platform {
namespace {

// A tiny stand-in for the command table: "echo" answers its arguments, "fail" answers an error.
CommandResult fake_commands(std::string_view window, std::string_view command, const Json& args) {
  if (command == "echo") return Json{{"window", window}, {"args", args}};
  if (command == "fail") return std::unexpected(Json{{"code", "boom"}, {"message", "it failed"}});
  return std::unexpected(
      Json{{"code", "unknown_command"}, {"message", "Unknown command: " + std::string(command)}});
}

std::vector<Json> lines_of(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST(SimAppHostTest, LineProtocolAnswersEveryLineAndKeepsGoing) {
  std::ostringstream out;
  auto host = SimAppHost::create(&out);
  host->set_command_hook(fake_commands);
  const char* requests[] = {
      R"({"id": 1, "cmd": "echo", "args": {"x": 1}})",
      R"(this is not json)",
      R"({"id": 2, "cmd": "nope"})",
      R"({"id": 3, "cmd": "fail", "args": {}})",
      R"({"cmd": "echo"})",
      R"({"id": 4, "cmd": "echo", "args": [1]})",
      R"([1, 2])",
      R"({"id": "s", "cmd": "echo", "window": "hud"})",
      R"({"id": 5, "id": 6, "cmd": "echo"})",
      "   ",
  };
  for (const char* r : requests) host->handle_line(r);
  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 9u) << out.str();
  EXPECT_EQ(lines[0], Json::parse(R"({"id":1,"result":{"window":"main","args":{"x":1}}})"));
  EXPECT_TRUE(lines[1]["id"].is_null());
  EXPECT_EQ(lines[1]["error"]["code"], "invalid_request");
  EXPECT_EQ(lines[2],
            Json::parse(R"({"id":2,"error":{"code":"unknown_command","message":"Unknown command: nope"}})"));
  EXPECT_EQ(lines[3], Json::parse(R"({"id":3,"error":{"code":"boom","message":"it failed"}})"));
  for (int i : {4, 5, 6, 8}) {
    EXPECT_EQ(lines[i]["error"]["code"], "invalid_request") << lines[i];
    EXPECT_FALSE(lines[i]["error"]["message"].get<std::string>().empty());
  }
  EXPECT_EQ(lines[7]["result"]["window"], "hud");
  EXPECT_EQ(lines[7]["id"], "s");
}

TEST(SimAppHostTest, WithoutAHookEveryCommandIsUnknown) {
  auto host = SimAppHost::create();
  auto r = host->invoke("main", "anything", Json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()["code"], "unknown_command");
}

TEST(SimAppHostTest, ServeReadsAStreamAndEventsGoToTheSameOutput) {
  std::ostringstream out;
  auto host = SimAppHost::create(&out);
  host->set_command_hook([&](std::string_view, std::string_view cmd, const Json&) -> CommandResult {
    (void)host->emit("pinged", Json{{"cmd", cmd}});
    return Json(true);
  });
  std::istringstream in("{\"id\": 7, \"cmd\": \"ping\"}\n");
  host->serve(in);
  ASSERT_TRUE(host->wait_until_input_ends(std::chrono::seconds(10)));
  host.reset();
  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Json::parse(R"({"event":"pinged","payload":{"cmd":"ping"}})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"id":7,"result":true})"));
}

TEST(SimAppHostTest, BuildRunsPluginsThenSetupAndRecordsTheOrder) {
  auto host = SimAppHost::create();
  std::vector<std::string> calls;
  host->add_plugin({"first", Json::object(), [&](AppHost&) -> std::expected<void, AppHostError> {
                      calls.push_back("first");
                      return {};
                    }});
  host->add_plugin({"second", Json{{"k", 1}}, nullptr});
  host->on_window_event([](AppHost&, WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested && e.label == "main") e.prevent_default = true;
  });
  host->set_setup([&](AppHost& h) -> std::expected<void, AppHostError> {
    calls.push_back("setup");
    EXPECT_TRUE(h.ui_loop().is_ui_thread());
    return {};
  });
  host->set_command_hook(fake_commands);
  AppConfig config;
  config.windows = {{"main", "Tivro", "index.html", true}, {"hud", "", "hud.html", false}};
  ASSERT_TRUE(host->build(config).has_value());
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "setup"}));
  EXPECT_EQ(host->registration_order(),
            (std::vector<std::string>{"plugin:first", "plugin:second", "window-event-handler", "setup",
                                      "command-hook"}));
  EXPECT_EQ(host->plugin_config("second"), Json({{"k", 1}}));

  host->close_window("main");
  EXPECT_TRUE(host->has_window("main"));
  host->close_window("hud");
  EXPECT_FALSE(host->has_window("hud"));

  std::vector<RunEventKind> run_events;
  ASSERT_TRUE(host->sim_loop().post([&] { host->request_exit(3); }));
  int code = host->run([&](AppHost&, RunEvent& e) { run_events.push_back(e.kind); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run_events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                                   RunEventKind::Exit}));
  EXPECT_EQ(host->registration_order().back(), "run-event-handler");
}

TEST(SimAppHostTest, FailingPluginFailsTheBuildBeforeSetup) {
  auto host = SimAppHost::create();
  bool setup_ran = false;
  host->add_plugin({"broken", Json::object(), [](AppHost&) -> std::expected<void, AppHostError> {
                      return core::fail(AppHostErrorKind::Setup, "no disk");
                    }});
  host->set_setup([&](AppHost&) -> std::expected<void, AppHostError> {
    setup_ran = true;
    return {};
  });
  auto r = host->build(AppConfig{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AppHostErrorKind::Setup);
  EXPECT_EQ(r.error().message, "plugin broken failed to initialize: no disk");
  EXPECT_FALSE(setup_ran);
}

TEST(SimAppHostTest, ManagedStateIsOnePerType) {
  auto host = SimAppHost::create();
  host->manage(std::make_shared<int>(4));
  host->manage(std::make_shared<int>(5));
  EXPECT_EQ(*host->state<int>(), 4);
  EXPECT_EQ(host->state<double>(), nullptr);
}

}  // namespace
}  // namespace tivro::platform
