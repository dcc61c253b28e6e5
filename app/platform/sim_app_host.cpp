#include "app/platform/sim_app_host.h"

#include "core/enum_text.h"
#include "core/log.h"

namespace tivro::platform {
namespace {
TIVRO_DEFINE_LOGGER("tivro::platform::sim_app_host");

Json error_payload(std::string code, std::string message) {
  return Json{{"code", std::move(code)}, {"message", std::move(message)}};
}

const char* level_name(DialogLevel level) {
  static constexpr auto kTexts =
      core::make_enum_texts<DialogLevel>("DialogLevel", "info", "warning", "error");
  return kTexts.text(level).data();
}
}  // namespace

std::shared_ptr<SimAppHost> SimAppHost::create(std::ostream* out) {
  return std::shared_ptr<SimAppHost>(new SimAppHost(out));
}

SimAppHost::~SimAppHost() {
  if (!reader_.joinable()) return;
  // A reader that finished (end of input) is joined; one still blocked in a read it cannot be woken
  // from (standard input of a running program), or the reader itself dropping the last reference, is
  // left to end with its stream: it holds only a weak reference to the host.
  if (reader_done_->load() && reader_.get_id() != std::this_thread::get_id()) {
    reader_.join();
  } else {
    reader_.detach();
  }
}

void SimAppHost::add_plugin(PluginSpec plugin) {
  std::lock_guard lock(mutex_);
  order_.push_back("plugin:" + plugin.name);
  plugins_.push_back(std::move(plugin));
}

void SimAppHost::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  order_.push_back("window-event-handler");
  window_handler_ = std::move(handler);
}

void SimAppHost::set_setup(SetupHook hook) {
  std::lock_guard lock(mutex_);
  order_.push_back("setup");
  setup_ = std::move(hook);
}

void SimAppHost::set_command_hook(CommandHook hook) {
  std::lock_guard lock(mutex_);
  order_.push_back("command-hook");
  command_hook_ = std::move(hook);
}

std::expected<void, std::string> SimAppHost::build(const AppConfig& config) {
  loop_.adopt_current_thread();
  std::vector<PluginSpec> plugins;
  SetupHook setup;
  {
    std::lock_guard lock(mutex_);
    plugins = plugins_;
    setup = setup_;
  }
  for (auto& plugin : plugins) {
    if (!plugin.setup) continue;
    if (auto r = plugin.setup(*this); !r) {
      return std::unexpected("plugin " + plugin.name + " failed to initialize: " + r.error());
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : config.windows) windows_.insert_or_assign(w.label, SimWindow{w.label, w.visible});
  }
  if (setup) {
    if (auto r = setup(*this); !r) return std::unexpected(r.error());
  }
  return {};
}

int SimAppHost::run(RunEventHandler handler) {
  {
    std::lock_guard lock(mutex_);
    order_.push_back("run-event-handler");
    run_handler_ = handler;
  }
  if (handler) {
    RunEvent ready{RunEventKind::Ready};
    handler(*this, ready);
  }
  loop_.run();
  int code;
  {
    std::lock_guard lock(mutex_);
    code = exit_code_;
  }
  if (handler) {
    RunEvent exit{RunEventKind::Exit, code};
    handler(*this, exit);
  }
  return code;
}

void SimAppHost::request_exit(int code) {
  auto self = std::static_pointer_cast<SimAppHost>(shared_from_this());
  auto decide = [self, code] {
    RunEventHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->run_handler_;
    }
    RunEvent event{RunEventKind::ExitRequested, code};
    if (handler) handler(*self, event);
    if (event.prevent_exit) return;
    {
      std::lock_guard lock(self->mutex_);
      self->exit_code_ = code;
    }
    self->loop_.quit();
  };
  // The decision runs on the UI thread, inside the loop, like every other run event.
  (void)loop_.post(decide);
}

bool SimAppHost::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::optional<SimWindow> SimAppHost::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> SimAppHost::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  it->second.visible = true;
  return {};
}

std::expected<void, std::string> SimAppHost::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  it->second.visible = false;
  return {};
}

std::expected<void, std::string> SimAppHost::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    windows_.erase(it);
  }
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  if (handler) {
    WindowEvent event{std::string(label), WindowEventKind::Destroyed};
    handler(*this, event);
  }
  return {};
}

void SimAppHost::close_window(std::string_view label) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return;
    handler = window_handler_;
  }
  WindowEvent event{std::string(label), WindowEventKind::CloseRequested};
  if (handler) handler(*this, event);
  if (!event.prevent_default) (void)destroy_window(label);
}

std::expected<void, std::string> SimAppHost::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (emit_failure_) return std::unexpected(*emit_failure_);
    emitted_.push_back({std::nullopt, std::string(event), payload});
  }
  write_line(Json{{"event", event}, {"payload", payload}});
  return {};
}

std::expected<void, std::string> SimAppHost::emit_to(std::string_view window, std::string_view event,
                                                     const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (emit_failure_) return std::unexpected(*emit_failure_);
    if (!windows_.contains(window)) return std::unexpected("window not found: " + std::string(window));
    emitted_.push_back({std::string(window), std::string(event), payload});
  }
  write_line(Json{{"event", event}, {"target", window}, {"payload", payload}});
  return {};
}

void SimAppHost::listen(std::string_view event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::string(event), std::move(handler));
}

void SimAppHost::page_emit(std::string_view event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    auto [begin, end] = listeners_.equal_range(event);
    for (auto it = begin; it != end; ++it) handlers.push_back(it->second);
  }
  for (auto& h : handlers) h(payload);
}

void SimAppHost::show_message_dialog(const MessageDialog& dialog) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
  }
  // The simulated user reads it and presses OK at once.
  write_line(Json{
      {"dialog", {{"level", level_name(dialog.level)}, {"title", dialog.title}, {"text", dialog.text}}}});
}

std::vector<std::string> SimAppHost::registration_order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::optional<Json> SimAppHost::plugin_config(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : plugins_)
    if (p.name == name) return p.config;
  return std::nullopt;
}

std::vector<EmittedEvent> SimAppHost::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<MessageDialog> SimAppHost::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void SimAppHost::set_emit_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(error);
}

CommandResult SimAppHost::invoke(std::string_view window, std::string_view command, const Json& args) {
  CommandHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = command_hook_;
  }
  if (!hook)
    return std::unexpected(error_payload("unknown_command", "Unknown command: " + std::string(command)));
  try {
    return hook(window, command, args);
  } catch (const std::exception& e) {
    logger()->error("command {} failed: {}", command, e.what());
    return std::unexpected(error_payload("internal_error", std::string("Command failed: ") + e.what()));
  }
}

void SimAppHost::handle_line(std::string_view line) {
  auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return;  // blank lines are ignored
  auto parsed = core::parse_json(line);
  if (!parsed) {
    write_line(Json{
        {"id", nullptr},
        {"error", error_payload("invalid_request", "Malformed request line: " + parsed.error().message)}});
    return;
  }
  const Json& request = *parsed;
  Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  auto refuse = [&](std::string message) {
    write_line(Json{{"id", id}, {"error", error_payload("invalid_request", std::move(message))}});
  };
  if (!request.is_object()) return refuse("A request must be a JSON object");
  if (!id.is_number_integer() && !id.is_string()) return refuse("A request needs an \"id\" (number or text)");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return refuse("A request needs a \"cmd\" (text)");
  Json args = Json::object();
  if (auto a = request.find("args"); a != request.end() && !a->is_null()) {
    if (!a->is_object()) return refuse("\"args\" must be a JSON object");
    args = *a;
  }
  std::string window = "main";
  if (auto w = request.find("window"); w != request.end()) {
    if (!w->is_string()) return refuse("\"window\" must be text");
    window = w->get<std::string>();
  }
  auto self = std::static_pointer_cast<SimAppHost>(shared_from_this());
  auto job = [self, id, window, command = cmd->get<std::string>(), args] {
    auto answer = [self, id](const CommandResult& result) {
      if (result) {
        self->write_line(Json{{"id", id}, {"result", *result}});
      } else {
        self->write_line(Json{{"id", id}, {"error", result.error()}});
      }
    };
    RespondingCommandHook responding;
    {
      std::lock_guard lock(self->mutex_);
      responding = self->responding_hook_;
    }
    if (responding) {
      responding(window, command, args, answer);
    } else {
      answer(self->invoke(window, command, args));
    }
  };
  std::function<void(std::function<void()>)> dispatcher;
  {
    std::lock_guard lock(mutex_);
    dispatcher = dispatcher_;
  }
  if (dispatcher) {
    dispatcher(std::move(job));
  } else {
    job();
  }
}

void SimAppHost::serve(std::istream& in) {
  std::weak_ptr<SimAppHost> weak = std::static_pointer_cast<SimAppHost>(shared_from_this());
  reader_done_->store(false);
  reader_ = std::jthread([weak, &in, done = reader_done_] {
    std::string line;
    while (std::getline(in, line)) {
      auto self = weak.lock();
      if (!self) return;
      self->handle_line(line);
    }
    done->store(true);
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->reader_cv_.notify_all();
    }
  });
}

bool SimAppHost::wait_until_input_ends(std::chrono::milliseconds real_limit) {
  std::unique_lock lock(mutex_);
  return reader_cv_.wait_for(lock, real_limit, [&] { return reader_done_->load(); });
}

void SimAppHost::set_command_dispatcher(std::function<void(std::function<void()>)> dispatcher) {
  std::lock_guard lock(mutex_);
  dispatcher_ = std::move(dispatcher);
}

void SimAppHost::set_responding_command_hook(RespondingCommandHook hook) {
  std::lock_guard lock(mutex_);
  responding_hook_ = std::move(hook);
}

void SimAppHost::write_line(const Json& line) {
  if (out_ == nullptr) return;
  auto text = core::to_json_text(line);
  std::lock_guard lock(out_mutex_);
  *out_ << text << '\n';
  out_->flush();
}

}  // namespace tivro::platform
