#pragma once
// The program's entry and launch: keychain helper mode or the desktop application, the launch
// sequence (environment file, logging, lifetime lock, application builder, event loop), the setup
// step that wires the shared state to the application, and the window and run events.

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/program/error.h"
#include "app/state/app_state.h"

namespace tivro::program {

// Where the human-readable progress lines of start-up go (phase headers, "✅" and "⚠️" lines).
struct Console {
  std::ostream* out;
  std::ostream* err;
};

struct CatalogSummary {
  std::string version;
  std::vector<std::string> asr_model_ids;
  std::size_t llm_models = 0;
};
struct LoadedCatalog {
  std::shared_ptr<models::CatalogLoader> loader;
  // None when the stored catalog cannot be read back.
  std::optional<CatalogSummary> summary;
};

// The services of other subsystems that the setup step starts, in the order it starts them. Each one
// that is not given is skipped, so the setup step runs with whatever the program has.
struct SetupServices {
  std::function<void(AppState&, platform::AppHandle)> processing_watchdog;
  std::function<void(AppState&)> ensure_speech_keepalive;
  std::function<void()> refresh_notch_locale;
  std::function<void(platform::AppHandle)> start_monitor_broadcast;
  std::function<void(AppState&, platform::AppHandle)> start_frontmost_watcher;
  std::function<bool()> native_notch_enabled;
  std::function<void(platform::AppHost&, AppState&)> install_native_notch;
  std::function<std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>(platform::AppHandle)>
      create_toggle_hotkey_runtime;
  std::function<std::expected<LoadedCatalog, ProgramError>()> load_catalog;
  // The summary of a catalog already stored in the state (none when unreadable).
  std::function<std::optional<CatalogSummary>(const models::CatalogLoader&)> catalog_summary;
  std::function<void()> install_output_device_listener;
  std::function<std::expected<void, ProgramError>(platform::AppHost&)> create_tray;
  std::function<void(platform::AppHost&)> enforce_main_window_bounds;
  std::function<bool()> input_monitoring_granted;
  // Hotkey monitor start-ups: none when the state holds no monitor instance.
  std::function<std::optional<std::expected<void, ProgramError>>(AppState&, platform::AppHandle)>
      prestart_hotkey_monitor;
  std::function<void(platform::AppHost&, AppState&)> background_services;
  std::function<std::expected<void, ProgramError>(platform::AppHost&)> register_services_handler;
  std::function<std::optional<std::expected<void, ProgramError>>(AppState&, platform::AppHandle)>
      start_unified_monitoring;
  std::function<void(AppState&, platform::AppHandle)> schedule_llm_startup_prewarm;
};

struct SetupContext {
  Console console;
  SetupServices services;
};

// The setup hook: runs the preamble and the phases A, C, B, D, E in that order on the UI thread.
// Fails only when the model catalog cannot be loaded or its cell is poisoned.
[[nodiscard]] std::expected<void, ProgramError> setup_app(platform::AppHost& host,
                                                          const SetupContext& context);

// Closing the main window hides it instead.
void handle_window_event(platform::AppHost& host, platform::WindowEvent& event);
// An exit request marks the program as shutting down.
void handle_run_event(platform::AppHost& host, platform::RunEvent& event);

inline constexpr int kExitBuildFailed = 1;
inline constexpr int kExitContextFailed = 101;

struct LaunchOptions {
  platform::Platform platform;
  std::shared_ptr<platform::AppHost> host;
  // The command table.
  platform::CommandHook command_hook;
  Console console;
  SetupServices services;
  // Builds the generated context (default: generated_context::generate_context).
  std::function<std::expected<platform::AppConfig, ProgramError>()> generate_context;
  // Called once the application is built, before the loop runs (e.g. to start reading commands).
  std::function<void(platform::AppHost&)> on_built;
  // The program's own steps for a run event, called on the UI thread after the run-event handler:
  // for an exit request only when it goes ahead (before the loop ends), and for the final exit.
  std::function<void(platform::AppHost&, const platform::RunEvent&)> on_run_event;
  // Installs the program's log sinks and filter (tests keep their own).
  bool configure_logging = true;
  // Where the web-site address of the failure dialog points.
  std::string support_site = "https://tivro.app";
};

// The launch sequence. Returns the exit status: the loop's exit code, 1 when the application could not
// be built (after its dialog), 101 when the generated context failed.
int run(LaunchOptions options);

// Loads `.env` from `start` or the nearest parent folder that has one; variables already set stay.
// Returns the file loaded, if any.
std::optional<std::filesystem::path> load_env_file(const std::filesystem::path& start);

// The whole process entry: keychain helper mode when asked, else the desktop application on the
// simulated platform (commands on standard input, answers and events on standard output) until
// SIGINT or SIGTERM.
int program_main(int argc, char** argv);

}  // namespace tivro::program
