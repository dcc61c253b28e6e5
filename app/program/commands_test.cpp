// The program's wiring run through the real launch on the simulated platform: what the setup step
// starts, the commands it registers on the command table, and what the exit request does.

#include "app/program/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/crash_logger.h"
#include "app/llm/background_slot.h"
#include "app/platform/sim_desktop.h"
#include "app/program/crash_logger.h"
#include "app/program/lib.h"
#include "app/program/llm.h"
#include "core/atomic_file.h"
#include "tests/support/program_harness.h"

namespace tivro::program {
namespace {
namespace fs = std::filesystem;
using core::Json;

class ProgramWiringTest : public ::testing::Test, protected testing::ProgramHarness {
 protected:
  fs::path data() const { return tmp / "tivro"; }

  // Launches the program with its wiring; `inside` runs on the UI thread once the commands are
  // registered, then the program is asked to exit.
  int launch(std::function<void(AppState&)> inside) {
    return ProgramHarness::launch(std::move(inside), Body::UiThread);
  }
};

TEST_F(ProgramWiringTest, CrashLoggerRecordsFailuresOfTasksAndCommands) {
  table->add_sync("always_fails", []() -> int { throw std::runtime_error("handler broke"); });
  crash_logger::CrashLogSummary summary;
  ASSERT_EQ(launch([&](AppState& state) {
              {
                std::lock_guard lock(state.services.crash_logger->mutex);
                ASSERT_TRUE(state.services.crash_logger->logger.has_value());
                EXPECT_EQ(state.services.crash_logger->logger->log_folder(), data() / "logs");
              }
              auto failed =
                  runtime->spawn([]() -> int { throw std::runtime_error("task broke"); }, "job").wait();
              EXPECT_FALSE(failed);
              EXPECT_FALSE(call("always_fails"));
              std::lock_guard lock(state.services.crash_logger->mutex);
              summary = state.services.crash_logger->logger->get_crash_summary();
            }),
            0);
  EXPECT_NE(out.str().find("✅ Crash logger initialized"), std::string::npos);
  ASSERT_EQ(summary.recent_crashes.size(), 2u);
  std::vector<std::string> messages;
  for (const auto& r : summary.recent_crashes) {
    EXPECT_EQ(r.crash_type, "Velmor Panic");
    EXPECT_EQ(r.severity, crash_logger::CrashSeverity::Fatal);
    messages.push_back(r.message);
  }
  std::ranges::sort(messages);
  EXPECT_EQ(messages, (std::vector<std::string>{"always_fails: handler broke", "job: task broke"}));
}

TEST_F(ProgramWiringTest, LogsFolderThatCannotBeMadeLeavesTheSlotEmpty) {
  // A file where the data folder should be: nothing can be created below it.
  std::ofstream(tmp / "blocked") << "x";
  crash_logger::CrashLoggerSlot slot;
  std::ostringstream said;
  EXPECT_FALSE(program::start_crash_logger(slot, tmp / "blocked", "1.0", core::system_clock(), &said));
  EXPECT_FALSE(slot.logger.has_value());
  EXPECT_EQ(said.str(), "");
}

TEST_F(ProgramWiringTest, SavedPasteSettingsAreLoadedNormalisedAndUpdatesPersisted) {
  fs::create_directories(data());
  ASSERT_TRUE(core::write_file_atomically(
      data() / "preferences.json",
      R"({"other": 1, "paste_settings": {"auto_paste_enabled": false, "clipboard_only_mode": true,
          "paste_delay_ms": 70, "newline_handling": "Preserve", "retry_count": 4, "retry_delay_ms": 20}})"));
  const auto normalised = Json{{"auto_paste_enabled", true}, {"clipboard_only_mode", false},
                               {"paste_delay_ms", 0},        {"newline_handling", "Preserve"},
                               {"retry_count", 4},           {"retry_delay_ms", 20}};
  ASSERT_EQ(
      launch([&](AppState&) {
        // Automatic, immediate pasting is restored from older values and written back.
        EXPECT_EQ(*call("get_paste_settings"), normalised);
        auto file = core::parse_json(*core::read_file(data() / "preferences.json"));
        EXPECT_EQ((*file)["paste_settings"], normalised);
        EXPECT_EQ((*file)["other"], 1);

        // A missing argument never reaches the body; a broken one changes nothing.
        EXPECT_FALSE(call("update_paste_settings"));
        EXPECT_FALSE(call("update_paste_settings", Json{{"settings", Json{{"auto_paste_enabled", 3}}}}));
        EXPECT_EQ(*call("get_paste_settings"), normalised);

        auto updated = Json{{"auto_paste_enabled", true}, {"clipboard_only_mode", false},
                            {"paste_delay_ms", 999999},   {"newline_handling", "Remove"},
                            {"retry_count", 0},           {"retry_delay_ms", 5}};
        ASSERT_TRUE(call("update_paste_settings", Json{{"settings", updated}}));
        EXPECT_EQ((*call("get_paste_settings"))["paste_delay_ms"], 5000);
      }),
      0);
  auto file = core::parse_json(*core::read_file(data() / "preferences.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["other"], 1);
  EXPECT_EQ((*file)["paste_settings"]["newline_handling"], "Remove");
  EXPECT_EQ((*file)["paste_settings"]["retry_count"], 1);
  EXPECT_EQ((*file)["paste_settings"]["paste_delay_ms"], 5000);
}

TEST_F(ProgramWiringTest, BrokenOrMissingSavedPasteSettingsKeepTheDefaultsUnwritten) {
  fs::create_directories(data());
  ASSERT_TRUE(core::write_file_atomically(data() / "preferences.json", R"({"paste_settings": "nonsense"})"));
  ASSERT_EQ(launch([&](AppState&) {
              EXPECT_EQ(*call("get_paste_settings"), pasteboard::to_json(pasteboard::PasteSettings{}));
            }),
            0);
  EXPECT_EQ(*core::read_file(data() / "preferences.json"), R"({"paste_settings": "nonsense"})");
}

TEST_F(ProgramWiringTest, LocalModelFacadeAndRecordingProbeAreInstalledAtSetup) {
  ASSERT_EQ(launch([&](AppState& state) {
              {
                auto facade = state.llm.llm_orchestrator.lock();
                ASSERT_TRUE(*facade);
                EXPECT_EQ((*facade)->models_dir(), data() / "llm-models");
                EXPECT_FALSE((*facade)->is_server_running());
              }
              // The idle loop works on the state's own facade.
              ASSERT_TRUE(wiring->llm_idle_loop);
              EXPECT_TRUE(wiring->llm_slot->lock());
              auto& gate = llm::background_llm_gate();
              ASSERT_TRUE(gate.has_recording_probe());
              state.session.recording_state.lock()->is_recording = true;
              EXPECT_EQ(gate.blocked_reason(), "recording");
              state.session.recording_state.lock()->is_recording = false;
              EXPECT_NE(gate.blocked_reason(), "recording");
            }),
            0);
  EXPECT_EQ(run_events, (std::vector<platform::RunEventKind>{platform::RunEventKind::Ready,
                                                             platform::RunEventKind::ExitRequested,
                                                             platform::RunEventKind::Exit}));
}

TEST_F(ProgramWiringTest, ExitShutdownWithNoFacadeOrAnIdleOneFinishesInTime) {
  AppState state(platform.clock);
  EXPECT_TRUE(program::shutdown_for_exit(state.llm, core::system_clock()));
  program::start_local_models(state, *runtime, tmp.path());
  EXPECT_TRUE(program::shutdown_for_exit(state.llm, core::system_clock()));
}

TEST_F(ProgramWiringTest, ExitMaterialisesAnUnreadPromisedDictation) {
  auto& desktop = *platform.sim_desktop;
  auto signal = wiring->paste.consumption->new_read_signal();
  ASSERT_EQ(launch([&](AppState&) {
              std::lock_guard lock(pasteboard::clipboard::clipboard_lock());
              ASSERT_TRUE(wiring->paste.clipboard->write_dictation_contents(
                  "dictated words", std::nullopt, signal, desktop.change_count(), std::nullopt));
            }),
            0);
  // Another application reading the clipboard later asks no provider: the exit path already left the
  // text as real data (a provider asked here would record a read without a paste keystroke).
  platform.sim_clock->advance(std::chrono::milliseconds(300));
  auto item = desktop.items().at(0);
  EXPECT_EQ(item.data_for("public.utf8-plain-text"), "dictated words");
  EXPECT_FALSE(wiring->paste.consumption->fast_restore_disabled());
  EXPECT_FALSE(signal->first_read());
}

TEST_F(ProgramWiringTest, InitializeEngineAnswersTheSharedErrorPayload) {
  ASSERT_EQ(launch([&](AppState& state) {
              ASSERT_TRUE(table->contains("initialize_engine"));
              EXPECT_EQ(table->kind_of("initialize_engine"), commands::CommandKind::Async);
              auto missing = call("initialize_engine");
              ASSERT_FALSE(missing);
              EXPECT_TRUE(std::holds_alternative<std::string>(missing.error()));

              auto failed = call("initialize_engine", Json{{"modelId", "whisper-base"}});
              ASSERT_FALSE(failed);
              auto payload = commands::error_to_json(failed.error());
              EXPECT_EQ(payload["code"], "engine_initialize_failed");
              EXPECT_TRUE(payload["message"].is_string());
              // The command's state is the program's: its exit flag is the state's shutting-down flag.
              EXPECT_EQ(wiring->engine->exiting, state.services.shutting_down);
              // Start-up gave it the model loader over the data folder's models and the registry.
              ASSERT_TRUE(*state.asr.model_loader.lock());
              EXPECT_EQ((*state.asr.model_loader.lock())->models_dir(), data() / "models");
              EXPECT_TRUE(*state.asr.engine_registry.lock());
              EXPECT_EQ(*state.services.preferences_path.lock(), data() / "preferences.json");
              EXPECT_EQ(*call("get_local_asr_preparation_eligibility", Json{{"modelId", "any"}}), true);
            }),
            0);
}

}  // namespace
}  // namespace tivro::program

namespace tivro::program {
namespace {

TEST_F(ProgramWiringTest, ThePasteRunAnswersThePasteCommandsAndShowsItsCardsToThePages) {
  auto& desktop = *platform.sim_desktop;
  const auto pid = desktop.launch({.bundle_id = "com.example.Vault", .name = "Vault"});
  desktop.set_app_behaviour(pid, {.secure_field = true});
  desktop.set_frontmost(pid);
  ASSERT_EQ(launch([&](AppState&) {
              ASSERT_TRUE(wiring->paste.run && wiring->paste.notices);
              EXPECT_EQ(&wiring->paste.run->clipboard_access(), wiring->paste.clipboard.get())
                  << "the exit path keeps the run's own promise";
              // No card yet: the commands answer instead of saying paste delivery is not running.
              auto retried = call("retry_refused_paste", Json{{"retryId", 99u}});
              ASSERT_TRUE(retried) << commands::error_to_json(retried.error()).dump();
              EXPECT_EQ(*retried, Json("unavailable"));
              EXPECT_EQ(call("dismiss_refused_paste", Json{{"attempt", 1u}}), Json(nullptr));
              EXPECT_EQ(call("autopaste_overlay_ready"), Json(nullptr));

              // A dictation aimed at a password field is refused and the pages get its card.
              const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                  platform.clock->wall_now().time_since_epoch());
              wiring->paste.state->recording_app_context.set(pasteboard::focus_inspector::AppInfo{
                  "Vault", "com.example.Vault", pid, static_cast<std::uint64_t>(now.count()), {}, {}});
              auto refused = wiring->paste.run->paste_text({.text = "not for a password field"});
              ASSERT_TRUE(refused) << refused.error().message;
              EXPECT_EQ(refused->method, pasteboard::PasteMethod::Blocked);
              wiring->paste.notices->wait_for_notice_tasks();
              EXPECT_EQ(desktop.field_text(pid), "");
            }),
            0);
  std::optional<Json> card;
  for (const auto& e : host->emitted())
    if (e.event == "auto-paste-blocked") card = e.payload;
  ASSERT_TRUE(card) << "the card reached the pages";
  EXPECT_EQ(card->value("bundle_id", ""), "com.example.Vault") << card->dump();
  EXPECT_EQ(card->value("reason", ""), "secure_field");
}

}  // namespace
}  // namespace tivro::program
