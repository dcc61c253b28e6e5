#pragma once
// The desktop application host: windows with web pages, the command bridge from pages to the program,
// events from the program to pages, plugins, dialogs and the application's lifetime. The program builds
// its application on it (plugins, handlers, setup hook, command hook, in that order), then hands the
// main thread to run(), whose loop is the UiLoop.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/platform/ui_loop.h"
#include "core/expected.h"
#include "core/json.h"

namespace tivro::platform {

using Json = core::Json;

// NoWindow: no window has the label. Gone: the application has ended. Setup: a plugin or the setup
// hook failed while the application was built. Delivery: the host could not deliver an event.
enum class AppHostErrorKind { NoWindow, Gone, Setup, Delivery };
using AppHostError = core::Error<AppHostErrorKind>;

// The program's answer to a page command: a JSON result, or the JSON of an error payload
// ({"code", "message", optional "details"}).
using CommandResult = std::expected<Json, Json>;
// Called for every command a page sends: the sending window's label, the command name and its
// arguments (an object).
using CommandHook =
    std::function<CommandResult(std::string_view window, std::string_view command, const Json& args)>;

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  bool visible = true;
};

// What the generated application context gives the host: identity and the windows it creates.
struct AppConfig {
  std::string product_name = "Tivro";
  std::string identifier = "com.tivro.desktop";
  std::string version;
  std::string deep_link_scheme = "tivro";
  std::vector<WindowConfig> windows;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Moved, Resized };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // Set by the handler to keep the window (e.g. hide instead of close).
  bool prevent_default = false;
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  // Set by the handler on ExitRequested to keep running.
  bool prevent_exit = false;
};

enum class DialogLevel { Info, Warning, Error };
struct MessageDialog {
  DialogLevel level = DialogLevel::Info;
  std::string title;
  std::string text;
};

class AppHost;
using SetupHook = std::function<std::expected<void, AppHostError>(AppHost&)>;
using WindowEventHandler = std::function<void(AppHost&, WindowEvent&)>;
using RunEventHandler = std::function<void(AppHost&, RunEvent&)>;

struct PluginSpec {
  std::string name;
  // The plugin's settings as the host understands them (e.g. the window-state file name).
  Json config = Json::object();
  // Runs while the application is built, in registration order; an error fails the build.
  SetupHook setup;
};

// A handle that state and tasks keep to reach the application after start-up. It does not keep the
// host alive: once the host is gone every call reports that.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::weak_ptr<AppHost> host) : host_(std::move(host)) {}
  std::shared_ptr<AppHost> host() const { return host_.lock(); }
  [[nodiscard]] std::expected<void, AppHostError> emit(std::string_view event, const Json& payload) const;
  bool operator==(const AppHandle& other) const {
    return !host_.owner_before(other.host_) && !other.host_.owner_before(host_);
  }

 private:
  std::weak_ptr<AppHost> host_;
};

class AppHost : public std::enable_shared_from_this<AppHost> {
 public:
  virtual ~AppHost() = default;

  // --- building, in the order the program registers things
  virtual void add_plugin(PluginSpec plugin) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void set_setup(SetupHook hook) = 0;
  virtual void set_command_hook(CommandHook hook) = 0;
  // Runs the plugin setups in order, creates the configured windows, then runs the setup hook on the
  // calling thread (which becomes the UI thread).
  [[nodiscard]] virtual std::expected<void, AppHostError> build(const AppConfig& config) = 0;
  // Runs the event loop on the calling thread until the application exits; returns the exit code.
  virtual int run(RunEventHandler handler) = 0;

  // --- the running application
  virtual UiLoop& ui_loop() = 0;
  virtual bool has_window(std::string_view label) const = 0;
  [[nodiscard]] virtual std::expected<void, AppHostError> show_window(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<void, AppHostError> hide_window(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<void, AppHostError> destroy_window(std::string_view label) = 0;
  // Delivers an event to every window.
  [[nodiscard]] virtual std::expected<void, AppHostError> emit(std::string_view event,
                                                               const Json& payload) = 0;
  [[nodiscard]] virtual std::expected<void, AppHostError> emit_to(std::string_view window,
                                                                  std::string_view event,
                                                                  const Json& payload) = 0;
  // Subscribes to an event that a page sends to the program.
  virtual void listen(std::string_view event, std::function<void(const Json&)> handler) = 0;
  // Shows a modal message dialog and returns when the user closes it.
  virtual void show_message_dialog(const MessageDialog& dialog) = 0;
  // Asks the application to exit; the run-event handler may refuse.
  virtual void request_exit(int code) = 0;

  AppHandle handle() { return AppHandle(weak_from_this()); }

  // --- managed state: one shared object per type, reachable from every handler
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    managed_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
};

inline std::expected<void, AppHostError> AppHandle::emit(std::string_view event, const Json& payload) const {
  auto h = host();
  if (!h) return core::fail(AppHostErrorKind::Gone, "application is gone");
  return h->emit(event, payload);
}

}  // namespace tivro::platform
