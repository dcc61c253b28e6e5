#include "app/program/lib.h"

#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/accounts/startup.h"
#include "app/base/app_paths.h"
#include "app/base/sanitization.h"
#include "app/generated_context.h"
#include "app/launch_logging.h"
#include "app/orphan_servers.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::program {
namespace fs = std::filesystem;
namespace {

// Keeps the program's version findable in the executable.
const volatile char kBuildMarker[] = "TIVRO_APP_BUILD_VERSION=0.1.165;";

TIVRO_DEFINE_NAMED_LOGGER(log_lib, "tivro_app_lib");
TIVRO_DEFINE_NAMED_LOGGER(log_setup, "tivro::setup");

void print(std::ostream* stream, std::string_view line) {
  if (stream == nullptr) return;
  *stream << line << '\n';
  stream->flush();
}

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Runs `fn` on a thread with an 8 MiB stack and waits for it; false when the thread cannot start.
bool run_on_big_stack(std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto* heap_fn = new std::function<void()>(std::move(fn));
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
        (*f)();
        return nullptr;
      },
      heap_fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_fn;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

void clean_up_orphaned_servers(const Console& console) {
  print(console.out, "🧹 Cleaning up orphaned Tivro LLM processes...");
  // Without proof that this is the only instance, a live instance's servers could look orphaned
  // (their owner check passes only for the dead); the sweep itself never ends a server whose owner
  // still runs, but it is skipped altogether to leave a concurrent start-up alone.
  if (!accounts::startup::process_exclusion_proven()) {
    print(console.out, "📝 No orphaned Tivro LLM processes found (or cleanup skipped)");
    return;
  }
  auto result = orphan_servers::sweep(app_paths::app_data_dir());
  if (!result) {
    print(console.out, "⚠️ Could not check for orphaned Tivro LLM processes: " + result.error().message);
    print(console.out, "📝 No orphaned Tivro LLM processes found (or cleanup skipped)");
    return;
  }
  if (result->signalled > 0) {
    print(console.out, "✅ Cleaned up orphaned Tivro LLM processes");
  } else {
    print(console.out, "📝 No orphaned Tivro LLM processes found (or cleanup skipped)");
  }
}

bool permission_granted(const SetupServices& s) {
  return s.input_monitoring_granted && s.input_monitoring_granted();
}

}  // namespace

std::optional<fs::path> load_env_file(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    auto candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) {
      std::ifstream in(candidate);
      if (!in) return std::nullopt;
      for (std::string line; std::getline(in, line);) {
        auto text = std::string(core::ascii_trim(line));
        if (text.empty() || text.front() == '#') continue;
        if (text.starts_with("export "))
          text = std::string(core::ascii_trim(std::string_view(text).substr(7)));
        auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        auto key = std::string(core::ascii_trim(std::string_view(text).substr(0, eq)));
        auto value = unquote(std::string(core::ascii_trim(std::string_view(text).substr(eq + 1))));
        if (key.empty()) continue;
        ::setenv(key.c_str(), value.c_str(), 0);  // variables already set win
      }
      return candidate;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::expected<void, ProgramError> setup_app(platform::AppHost& host, const SetupContext& context) {
  const auto& s = context.services;
  const auto& console = context.console;
  auto state = host.state<AppState>();
  if (!state) return core::fail(ProgramErrorKind::StateMissing, "Application state is missing");
  auto handle = host.handle();

  // Preamble.
  {
    auto slot = state->services.app_handle.lock();
    if (slot.poisoned()) {
      log_setup()->warn("Failed to store app handle for LLM auto-download coordination");
    } else {
      *slot = handle;
    }
  }
  if (!state->services.processing_watchdog_started->exchange(true)) {
    auto stored = state->resolve_app_handle();
    if (!stored) {
      state->services.processing_watchdog_started->store(false);
      log_setup()->warn("Processing watchdog skipped (no app handle yet)");
    } else if (s.processing_watchdog) {
      s.processing_watchdog(*state, *stored);
    } else {
      state->services.processing_watchdog_started->store(false);  // nothing started it
    }
  }
  if (s.ensure_speech_keepalive) s.ensure_speech_keepalive(*state);
  if (s.refresh_notch_locale) s.refresh_notch_locale();
  static std::atomic<bool> monitor_broadcast_started{false};
  if (s.start_monitor_broadcast && !monitor_broadcast_started.exchange(true))
    s.start_monitor_broadcast(handle);
  if (s.start_frontmost_watcher) s.start_frontmost_watcher(*state, handle);
  if (s.native_notch_enabled && s.native_notch_enabled() && s.install_native_notch)
    s.install_native_notch(host, *state);
  {
    auto slot = state->hotkey.toggle_hotkey_manager.lock();
    if (slot.poisoned()) {
      log_setup()->warn("Failed to lock toggle_hotkey_manager at startup; global Escape may be inactive");
    } else if (!*slot && s.create_toggle_hotkey_runtime) {
      *slot = s.create_toggle_hotkey_runtime(handle);
    }
  }
  {
    auto slot = state->asr.catalog_loader.lock();
    if (slot.poisoned()) {
      log_setup()->error("❌ Failed to acquire catalog loader lock at startup: lock poisoned");
      return core::fail(ProgramErrorKind::Catalog, "Catalog loader lock poisoned");
    }
    if (!*slot && s.load_catalog) {
      auto loaded = s.load_catalog();
      if (!loaded) {
        log_setup()->error("❌ Failed to load model catalog at startup: {}", loaded.error().message);
        return core::fail(ProgramErrorKind::Catalog,
                          "Failed to load model catalog: " + loaded.error().message);
      }
      *slot = loaded->loader;
      if (loaded->summary) {
        const auto& c = *loaded->summary;
        log_setup()->info("✅ Startup catalog validation: version {}, {} ASR models, {} LLM models", c.version,
                          c.asr_model_ids.size(), c.llm_models);
        constexpr const char* kPreviewModel = "whisper-base-q5_1";
        if (std::ranges::find(c.asr_model_ids, kPreviewModel) != c.asr_model_ids.end()) {
          log_setup()->info("✅ Preview model '{}' found in catalog", kPreviewModel);
        } else {
          log_setup()->warn("⚠️ Preview model '{}' NOT found in catalog", kPreviewModel);
        }
      } else {
        log_setup()->error("❌ Catalog loaded but get_catalog() returned None");
      }
    }
  }
  print(console.out, "🚀 Starting Tivro initialization...");
  if (s.install_output_device_listener) s.install_output_device_listener();
  {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
      log_setup()->warn("Failed to resolve current executable path: {}", ec.message());
    } else {
      bool bundle = exe.string().find("/Contents/MacOS/") != std::string::npos;
      log_setup()->info("Launch context: bundle_mode={}, exe_hash={}", bundle,
                        utils::sanitization::hash_identifier(exe.string()));
      if (!bundle) {
        log_setup()->warn(
            "Launched direct binary (not .app). For macOS permissions, open the .app bundle (e.g., 'open "
            "…/Tivro.app').");
      }
    }
  }
  log_setup()->info(
      "Skipping automation permission request during startup; onboarding and runtime actions own explicit "
      "prompts");
  clean_up_orphaned_servers(console);

  print(console.out, "Phase A: UI Setup");
  if (s.create_tray) {
    if (auto r = s.create_tray(host); !r)
      log_setup()->warn("Failed to create tray icon: {}", r.error().message);
  }
  if (host.has_window("main") && s.enforce_main_window_bounds) s.enforce_main_window_bounds(host);
  if (permission_granted(s)) {
    auto started = s.prestart_hotkey_monitor ? s.prestart_hotkey_monitor(*state, handle) : std::nullopt;
    if (!started) {
      log_setup()->error("Unified hotkey monitor instance not initialized");
    } else if (*started) {
      log_setup()->info("✅ Unified hotkey monitor pre-started at app launch");
    } else {
      log_setup()->warn("Failed to pre-start unified hotkey monitor: {}", started->error().message);
    }
  } else {
    log_setup()->info(
        "🔑 Accessibility not granted - skipping hotkey monitor pre-start to avoid a system prompt before "
        "onboarding");
  }

  print(console.out, "Phase C: Background Services");
  if (s.background_services) s.background_services(host, *state);

  print(console.out, "Phase B: System Integration");
  if (s.register_services_handler) {
    if (auto r = s.register_services_handler(host); !r)
      log_setup()->warn("Failed to initialize NSServices handler: {}", r.error().message);
  }

  const char* boot_safe = std::getenv("OST_BOOT_SAFE");
  if (boot_safe != nullptr && std::string_view(boot_safe) == "1") {
    print(console.out, "🔒 OST_BOOT_SAFE=1: Skipping optional features for debugging");
  } else {
    print(console.out, "Phase D: Optional Features");
    log_setup()->info("Input Monitoring initialization disabled (foreign exception fix)");
  }

  print(console.out, "Phase E: Auto-start UNIFIED Hotkey Monitoring (Test-hotkey architecture)");
  if (permission_granted(s)) {
    log_setup()->info("🔑 Accessibility permission granted - auto-starting UNIFIED monitoring");
    auto started = s.start_unified_monitoring ? s.start_unified_monitoring(*state, handle) : std::nullopt;
    if (!started) {
      log_setup()->warn("⚠️ Unified hotkey monitor not initialized");
    } else if (*started) {
      log_setup()->info("🌟 UNIFIED hotkey monitoring auto-started (Test-hotkey architecture)");
      log_setup()->info("🌐 Hardware-level Fn detection now active (Usage Page 0xFF, Usage 0x03)");
      log_setup()->info("🎯 CGEventTap + IOKit HID sharing single CFRunLoop");
      log_setup()->info("💎 Professional-grade unified monitoring enabled");
    } else {
      log_setup()->warn("⚠️ Failed to auto-start unified monitoring: {}", started->error().message);
    }
  } else {
    log_setup()->info(
        "🔑 Accessibility permission not granted - unified monitoring will start when permission is granted");
    log_setup()->info(
        "💡 Grant Accessibility permission in System Settings > Privacy & Security > Accessibility for "
        "auto-start");
  }

  if (s.schedule_llm_startup_prewarm) s.schedule_llm_startup_prewarm(*state, handle);
  print(console.out, "✅ Tivro initialization complete with auto-start monitoring");
  return {};
}

void handle_window_event(platform::AppHost& host, platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::CloseRequested && event.label == "main") {
    event.prevent_default = true;
    // Only the main window is asked to hide: it exists while the application runs.
    static_cast<void>(host.hide_window("main"));
  }
}

void handle_run_event(platform::AppHost& host, platform::RunEvent& event) {
  if (event.kind != platform::RunEventKind::ExitRequested) return;
  if (auto state = host.state<AppState>()) state->services.shutting_down->store(true);
}

int run(LaunchOptions options) {
  (void)kBuildMarker[0];
  load_env_file(fs::current_path());
  if (options.configure_logging) launch_logging::configure();
  const Console console = options.console;

  // Every file of the program lives under the user's data folder; without one nothing can be kept.
  if (auto base = app_paths::resolve_base_data_dir(); !base) {
    log_lib()->error("Cannot determine the data folder: {}", base.error().message);
    print(console.err, "Tivro cannot start: " + base.error().message);
    return kExitBuildFailed;
  }

  core::Clock& clock = *options.platform.clock;
  const fs::path data_dir = app_paths::existing_data_dir();
  accounts::startup::OsGate gate{accounts::startup::kBundleIdentifier,
                                 accounts::startup::lifetime_lock_path(data_dir)};
  const accounts::startup::LockOptions once{std::chrono::seconds(10), std::chrono::milliseconds(100), false};
  const auto deadline = clock.now() + std::chrono::seconds(5);
  accounts::startup::LockOutcome outcome;
  bool held = false;
  for (;;) {
    outcome = accounts::startup::acquire_lifetime_lock(gate, once, clock);
    if (auto* won = std::get_if<accounts::startup::LockAcquired>(&outcome)) {
      accounts::startup::keep_lifetime_lock(won->fd);
      held = true;
      break;
    }
    if (std::holds_alternative<accounts::startup::LockBusy>(outcome) && clock.now() < deadline) {
      clock.sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    core::log::get("tivro_app_lib")
        ->warn("Process exclusion not proven; failure={}", accounts::startup::outcome_text(outcome));
    break;
  }

  auto host = options.host;
  auto clock_ptr = options.platform.clock;
  accounts::startup::BootstrapHandOff handoff{
      data_dir,
      outcome,
      held,
      clock_ptr.get(),
      launch_logging::open_backend_log,
      [clock_ptr](platform::AppHost& h) { h.manage(std::make_shared<AppState>(clock_ptr)); }};
  using platform::Json;
  host->add_plugin({"tivro-bootstrap", Json::object(),
                    [handoff](platform::AppHost& h) -> std::expected<void, platform::AppHostError> {
                      auto passed = accounts::startup::bootstrap_gate(h, handoff);
                      if (!passed)
                        return core::fail(platform::AppHostErrorKind::Setup,
                                          std::move(passed.error().message));
                      return {};
                    }});
  host->add_plugin({"process", Json::object(), nullptr});
  host->add_plugin({"updater", Json::object(), nullptr});
  host->add_plugin({"start-at-login", Json{{"launcher", "launch-agent"}, {"args", Json::array()}}, nullptr});
  host->add_plugin(
      {"window-state",
       Json{{"file", ".window-state.json"},
            {"windows", Json::array({"main"})},
            {"properties", Json::array({"size", "position", "maximized", "visible", "fullscreen"})}},
       nullptr});
  host->add_plugin({"notification", Json::object(), nullptr});
  host->add_plugin({"deep-link", Json::object(), nullptr});
  host->add_plugin({"non-activating-panel", Json::object(), nullptr});
  host->on_window_event(handle_window_event);
  SetupContext setup{console, options.services};
  host->set_setup([setup](platform::AppHost& h) {
    std::expected<void, platform::AppHostError> out;
    if (auto done = setup_app(h, setup); !done)
      out = core::fail(platform::AppHostErrorKind::Setup, std::move(done.error().message));
    return out;
  });
  host->set_command_hook(options.command_hook);

  auto generate = options.generate_context;
  if (!generate)
    generate = []() -> std::expected<platform::AppConfig, ProgramError> {
      auto generated = generated_context::generate_context();
      if (!generated) return core::fail(ProgramErrorKind::Context, std::move(generated.error().message));
      return std::move(*generated);
    };
  std::optional<std::expected<platform::AppConfig, ProgramError>> context;
  if (!run_on_big_stack([&] { context = generate(); })) {
    print(console.err, "fatal: could not start the thread that builds the generated application context");
    return kExitContextFailed;
  }
  if (!context || !*context) {
    print(console.err, "The generated application context failed during creation: " +
                           (context ? context->error().message : std::string("no result")));
    return kExitContextFailed;
  }

  if (auto built = host->build(**context); !built) {
    log_lib()->error("error while building tivro application: {}", built.error().message);
    print(console.err, "fatal: error while building tivro application: " + built.error().message);
    host->show_message_dialog({platform::DialogLevel::Error, "Tivro",
                               "Tivro failed to start.\n\n" + built.error().message +
                                   "\n\nPlease reinstall Tivro from " + options.support_site + "."});
    // The dialog has been closed: report the failure to whoever started the program.
    return kExitBuildFailed;
  }
  if (options.on_built) options.on_built(*host);
  return host->run([hook = options.on_run_event](platform::AppHost& h, platform::RunEvent& event) {
    handle_run_event(h, event);
    if (!hook) return;
    if (event.kind == platform::RunEventKind::ExitRequested && event.prevent_exit) return;
    hook(h, event);
  });
}

}  // namespace tivro::program
