#include "app/program/lib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/accounts/startup.h"
#include "app/base/app_paths.h"
#include "app/platform/sim_app_host.h"
#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_harness.h"
#include "tests/support/temp_dir.h"

namespace tivro::program {
namespace {
namespace fs = std::filesystem;
using platform::Json;

class LaunchTest : public ::testing::Test, protected testing::ProgramHarness {};

TEST_F(LaunchTest, BuildsInOrderRunsSetupAndExitsWithTheLoopsCode) {
  EXPECT_EQ(run(bare_options()), 0);
  EXPECT_EQ(host->registration_order(),
            (std::vector<std::string>{"plugin:tivro-bootstrap", "plugin:process", "plugin:updater",
                                      "plugin:start-at-login", "plugin:window-state", "plugin:notification",
                                      "plugin:deep-link", "plugin:non-activating-panel",
                                      "window-event-handler", "setup", "command-hook", "run-event-handler"}));
  auto window_state = host->plugin_config("window-state");
  ASSERT_TRUE(window_state);
  EXPECT_EQ((*window_state)["file"], ".window-state.json");
  EXPECT_EQ((*window_state)["windows"], Json::array({"main"}));

  // The bootstrap plugin created the state; the setup step wired the application handle into it.
  auto state = host->state<AppState>();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->resolve_app_handle());
  EXPECT_EQ(state->resolve_app_handle()->host(), host);
  EXPECT_TRUE(state->services.shutting_down->load()) << "the exit request marks the program as shutting down";

  EXPECT_TRUE(fs::exists(tmp / "tivro" / "tivro.lock"));
  EXPECT_TRUE(accounts::startup::process_exclusion_proven());
  EXPECT_EQ(app_paths::app_data_dir(), tmp / "tivro");
  EXPECT_TRUE(fs::is_directory(tmp / "tivro" / "logs"));

  // Phases in their order, C before B.
  auto text = out.str();
  std::vector<std::string> phases{"Phase A: UI Setup",
                                  "Phase C: Background Services",
                                  "Phase B: System Integration",
                                  "Phase D: Optional Features",
                                  "Phase E: Auto-start UNIFIED Hotkey Monitoring (Test-hotkey architecture)",
                                  "✅ Tivro initialization complete with auto-start monitoring"};
  std::size_t at = text.find("🚀 Starting Tivro initialization...");
  ASSERT_NE(at, std::string::npos);
  for (const auto& p : phases) {
    auto next = text.find(p, at);
    ASSERT_NE(next, std::string::npos) << p;
    at = next;
  }
}

TEST_F(LaunchTest, ClosingTheMainWindowHidesIt) {
  auto o = bare_options();
  o.on_built = [this](platform::AppHost& h) {
    host->close_window("main");
    h.request_exit(0);
  };
  EXPECT_EQ(run(o), 0);
  ASSERT_TRUE(host->window("main"));
  EXPECT_FALSE(host->window("main")->visible);
}

TEST_F(LaunchTest, AFailedBuildShowsTheDialogAndExitsNonZero) {
  auto o = bare_options();
  o.services.load_catalog = []() -> std::expected<LoadedCatalog, ProgramError> {
    return core::fail(ProgramErrorKind::Catalog, "signature mismatch");
  };
  testing::LogCapture logs;
  EXPECT_EQ(run(o), kExitBuildFailed);
  auto dialogs = host->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].level, platform::DialogLevel::Error);
  EXPECT_EQ(dialogs[0].title, "Tivro");
  EXPECT_TRUE(dialogs[0].text.starts_with(
      "Tivro failed to start.\n\nFailed to load model catalog: signature mismatch\n\n"))
      << dialogs[0].text;
  EXPECT_TRUE(logs.contains("❌ Failed to load model catalog at startup: signature mismatch"));
  EXPECT_NE(err.str().find("signature mismatch"), std::string::npos);
}

TEST_F(LaunchTest, GeneratedContextFailureExits101) {
  auto o = bare_options();
  o.generate_context = []() -> std::expected<platform::AppConfig, ProgramError> {
    return core::fail(ProgramErrorKind::Context, "bad config");
  };
  EXPECT_EQ(run(o), kExitContextFailed);
  EXPECT_NE(err.str().find("generated application context failed during creation"), std::string::npos);
}

TEST_F(LaunchTest, BusyLockIsWaitedForFiveSecondsThenTheLaunchGoesOn) {
  fs::create_directories(tmp / "tivro");
  accounts::startup::OsGate other{"com.tivro.desktop", tmp / "tivro" / "tivro.lock"};
  auto held_elsewhere = other.try_lock();
  ASSERT_TRUE(held_elsewhere.has_value());

  auto o = bare_options();
  auto clock = o.platform.sim_clock;
  testing::LogCapture logs;
  const auto started = clock->now();
  int code = 0;
  {
    testing::AdvancingClock driver(*clock, {.step = std::chrono::milliseconds(100)});
    code = run(o);
  }
  EXPECT_EQ(code, 0);
  EXPECT_GE(clock->now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(logs.contains("Process exclusion not proven"));
  EXPECT_FALSE(accounts::startup::process_exclusion_proven());
  EXPECT_NE(out.str().find("📝 No orphaned Tivro LLM processes found (or cleanup skipped)"),
            std::string::npos);
  ::close(*held_elsewhere);
}

TEST_F(LaunchTest, BootSafeSwitchOnlyForExactlyOne) {
  for (const char* value : {"1", "true", "yes"}) {
    SCOPED_TRACE(value);
    testing::ScopedEnv boot_safe("OST_BOOT_SAFE", value);
    std::ostringstream o;
    SetupContext ctx{Console{&o, &o}, {}};
    auto h = platform::SimAppHost::create();
    h->manage(std::make_shared<AppState>(std::make_shared<core::SimClock>()));
    ASSERT_TRUE(setup_app(*h, ctx).has_value());
    bool safe = std::string_view(value) == "1";
    EXPECT_EQ(
        o.str().find("🔒 OST_BOOT_SAFE=1: Skipping optional features for debugging") != std::string::npos,
        safe);
    EXPECT_EQ(o.str().find("Phase D: Optional Features") != std::string::npos, !safe);
    EXPECT_NE(o.str().find("Phase E:"), std::string::npos);
  }
}

TEST_F(LaunchTest, SetupStartsServicesInOrderAndOnlyWithPermission) {
  std::vector<std::string> calls;
  auto note = [&](std::string what) { calls.push_back(std::move(what)); };
  SetupServices s;
  s.processing_watchdog = [&](AppState&, platform::AppHandle) { note("watchdog"); };
  s.ensure_speech_keepalive = [&](AppState&) { note("keepalive"); };
  s.start_frontmost_watcher = [&](AppState&, platform::AppHandle) { note("frontmost"); };
  s.load_catalog = [&]() -> std::expected<LoadedCatalog, ProgramError> {
    note("catalog");
    // A stand-in handle: the setup step only stores it.
    static int stand_in = 0;
    return LoadedCatalog{std::shared_ptr<models::CatalogLoader>(
                             std::make_shared<int>(0), reinterpret_cast<models::CatalogLoader*>(&stand_in)),
                         CatalogSummary{"7", {"whisper-base-q5_1"}, 3}};
  };
  s.create_tray = [&](platform::AppHost&) -> std::expected<void, ProgramError> {
    note("tray");
    return core::fail(ProgramErrorKind::Subsystem, "no menu bar");
  };
  s.prestart_hotkey_monitor = [&](AppState&,
                                  platform::AppHandle) -> std::optional<std::expected<void, ProgramError>> {
    note("prestart");
    return std::expected<void, ProgramError>{};
  };
  s.background_services = [&](platform::AppHost&, AppState&) { note("phase-c"); };
  s.start_unified_monitoring = [&](AppState&,
                                   platform::AppHandle) -> std::optional<std::expected<void, ProgramError>> {
    note("unified");
    return std::nullopt;
  };
  s.schedule_llm_startup_prewarm = [&](AppState&, platform::AppHandle) { note("prewarm"); };

  for (bool granted : {false, true}) {
    SCOPED_TRACE(granted);
    calls.clear();
    s.input_monitoring_granted = [granted] { return granted; };
    std::ostringstream o;
    testing::LogCapture logs;
    auto h = platform::SimAppHost::create();
    h->manage(std::make_shared<AppState>(std::make_shared<core::SimClock>()));
    ASSERT_TRUE(setup_app(*h, SetupContext{Console{&o, &o}, s}).has_value());
    std::vector<std::string> want{"watchdog", "keepalive", "frontmost", "catalog", "tray"};
    if (granted) want.push_back("prestart");
    want.push_back("phase-c");
    if (granted) want.push_back("unified");
    want.push_back("prewarm");
    EXPECT_EQ(calls, want);
    EXPECT_TRUE(logs.contains("✅ Startup catalog validation: version 7, 1 ASR models, 3 LLM models"));
    EXPECT_TRUE(logs.contains("✅ Preview model 'whisper-base-q5_1' found in catalog"));
    EXPECT_TRUE(logs.contains("Failed to create tray icon: no menu bar"));
    EXPECT_EQ(logs.contains("⚠️ Unified hotkey monitor not initialized"), granted);
    EXPECT_EQ(logs.contains("🔑 Accessibility not granted - skipping hotkey monitor pre-start"), !granted);
    // A second run of the hook does not start the watchdog twice.
    calls.clear();
    ASSERT_TRUE(setup_app(*h, SetupContext{Console{&o, &o}, s}).has_value());
    EXPECT_EQ(std::ranges::count(calls, "watchdog"), 0);
    EXPECT_EQ(std::ranges::count(calls, "catalog"), 0) << "the catalog is loaded once";
  }
}

TEST_F(LaunchTest, PoisonedCatalogCellFailsTheSetup) {
  auto h = platform::SimAppHost::create();
  auto state = std::make_shared<AppState>(std::make_shared<core::SimClock>());
  state->asr.catalog_loader.poison_for_tests();
  h->manage(state);
  auto r = setup_app(*h, SetupContext{Console{&out, &err}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (ProgramError{ProgramErrorKind::Catalog, "Catalog loader lock poisoned"}));
}

TEST(EnvFileTest, NearestParentFileFillsOnlyUnsetVariables) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "a" / "b");
  {
    std::ofstream f(tmp / ".env");
    f << "# comment\nTIVRO_TEST_ENV_NEW=from-file\nexport TIVRO_TEST_ENV_SET=\"from-file\"\nnot a line\n";
  }
  testing::ScopedEnv unset("TIVRO_TEST_ENV_NEW", nullptr);
  testing::ScopedEnv set("TIVRO_TEST_ENV_SET", "from-env");
  auto loaded = load_env_file(tmp / "a" / "b");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, tmp / ".env");
  EXPECT_STREQ(std::getenv("TIVRO_TEST_ENV_NEW"), "from-file");
  EXPECT_STREQ(std::getenv("TIVRO_TEST_ENV_SET"), "from-env");
}

}  // namespace
}  // namespace tivro::program
