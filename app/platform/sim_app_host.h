#pragma once
// The simulated application host: windows are records, events and dialogs are recorded for tests, and
// the command bridge can run over a line protocol (one JSON object per line): requests
// {"id": 1, "cmd": "name", "args": {...}, "window": "main"} on the input stream, and on the output
// stream each answer {"id": 1, "result": ...} or {"id": 1, "error": {...}}, each event
// {"event": "name", "payload": ...} (with "target" when sent to one window) and each dialog.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <ostream>
#include <thread>

#include "app/platform/app_host.h"
#include "app/platform/sim_ui_loop.h"

namespace tivro::platform {

struct EmittedEvent {
  std::optional<std::string> target;  // none: every window
  std::string event;
  Json payload;
};

struct SimWindow {
  std::string label;
  bool visible = true;
};

class SimAppHost final : public AppHost {
 public:
  // `out` (optional) receives the protocol lines; it must outlive the host.
  static std::shared_ptr<SimAppHost> create(std::ostream* out = nullptr);
  ~SimAppHost() override;

  void add_plugin(PluginSpec plugin) override;
  void on_window_event(WindowEventHandler handler) override;
  void set_setup(SetupHook hook) override;
  void set_command_hook(CommandHook hook) override;
  [[nodiscard]] std::expected<void, AppHostError> build(const AppConfig& config) override;
  int run(RunEventHandler handler) override;

  UiLoop& ui_loop() override { return loop_; }
  bool has_window(std::string_view label) const override;
  [[nodiscard]] std::expected<void, AppHostError> show_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, AppHostError> hide_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, AppHostError> destroy_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, AppHostError> emit(std::string_view event, const Json& payload) override;
  [[nodiscard]] std::expected<void, AppHostError> emit_to(std::string_view window, std::string_view event,
                                                          const Json& payload) override;
  void listen(std::string_view event, std::function<void(const Json&)> handler) override;
  void show_message_dialog(const MessageDialog& dialog) override;
  void request_exit(int code) override;

  // --- for tests and the simulated desktop
  SimUiLoop& sim_loop() { return loop_; }
  // What was registered on the builder, in order: "plugin:<name>", "window-event-handler", "setup",
  // "command-hook", "run-event-handler".
  std::vector<std::string> registration_order() const;
  std::optional<Json> plugin_config(std::string_view name) const;
  std::vector<EmittedEvent> emitted() const;
  std::vector<MessageDialog> dialogs() const;
  std::optional<SimWindow> window(std::string_view label) const;
  // Makes every emit fail with `error`, of kind Delivery (none: emits work again).
  void set_emit_failure(std::optional<std::string> error);
  // Simulates the user closing a window: the window-event handler decides whether it goes.
  void close_window(std::string_view label);
  // Sends an event from a page to the program's listeners.
  void page_emit(std::string_view event, const Json& payload);
  // Runs one command as a page would.
  CommandResult invoke(std::string_view window, std::string_view command, const Json& args);
  // Handles one protocol line (a request) and writes its answer line.
  void handle_line(std::string_view line);
  // Reads request lines from `in` on a thread of its own until end of input or the host goes.
  // Commands run through the dispatcher (default: on the reading thread).
  void serve(std::istream& in);
  // Blocks (in real time, at most `real_limit`) until the served input has ended and every line of it
  // was handled; false on the limit.
  bool wait_until_input_ends(std::chrono::milliseconds real_limit);
  void set_command_dispatcher(std::function<void(std::function<void()>)> dispatcher);
  // A command hook that answers through a responder, so a command may finish on another thread while
  // the UI thread goes on; protocol lines use it instead of the plain hook when set.
  using CommandResponder = std::function<void(CommandResult)>;
  using RespondingCommandHook = std::function<void(std::string_view window, std::string_view command,
                                                   const Json& args, CommandResponder)>;
  void set_responding_command_hook(RespondingCommandHook hook);

 private:
  SimAppHost(std::ostream* out) : out_(out) {}
  void write_line(const Json& line);

  SimUiLoop loop_;
  std::ostream* out_;
  std::mutex out_mutex_;

  mutable std::mutex mutex_;
  std::vector<std::string> order_;
  std::vector<PluginSpec> plugins_;
  WindowEventHandler window_handler_;
  SetupHook setup_;
  CommandHook command_hook_;
  RunEventHandler run_handler_;
  std::function<void(std::function<void()>)> dispatcher_;
  RespondingCommandHook responding_hook_;
  std::map<std::string, SimWindow, std::less<>> windows_;
  std::vector<EmittedEvent> emitted_;
  std::vector<MessageDialog> dialogs_;
  std::multimap<std::string, std::function<void(const Json&)>, std::less<>> listeners_;
  std::optional<std::string> emit_failure_;
  int exit_code_ = 0;
  std::shared_ptr<std::atomic<bool>> reader_done_ = std::make_shared<std::atomic<bool>>(false);
  std::condition_variable reader_cv_;
  std::jthread reader_;
};

}  // namespace tivro::platform
