#include "app/llm/server_manager.h"

#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/llm/output_reader.h"
#include "app/llm/server_pid_file.h"
#include "core/log.h"

namespace tivro::llm {

namespace fs = std::filesystem;

namespace {

TIVRO_DEFINE_LOGGER("tivro::llm::server_manager");

// Checks that the executable is a regular file we may run. Permissions are never changed here: a
// file that is not executable as installed is not ours to fix up and run.
std::expected<void, std::string> prepare_server_binary(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_regular_file(status)) return std::unexpected(std::string("not a regular file"));
  if (::access(path.c_str(), X_OK) != 0) return std::unexpected(std::string("not executable"));
  return {};
}

std::string join_args(const fs::path& program, const std::vector<std::string>& args) {
  std::string out = quote_path(program);
  for (const auto& a : args) out += " " + quote_path(a);
  return out;
}

}  // namespace

std::string quote_path(const fs::path& path) {
  std::string s = path.string();
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string format_seconds(core::Clock::duration d) {
  double secs = std::chrono::duration<double>(d).count();
  return fmt::format("{}s", secs);
}

HealthProbeResult http_health_probe(const std::string& host, std::uint16_t port,
                                    const std::optional<std::string>& api_key,
                                    std::chrono::milliseconds limit) {
  httplib::Client client(host, port);
  auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(limit);
  auto sec = static_cast<time_t>(limit_us.count() / 1'000'000);
  auto usec = static_cast<time_t>(limit_us.count() % 1'000'000);
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);
  httplib::Headers headers;
  if (api_key) headers.emplace("Authorization", "Bearer " + *api_key);
  auto res = client.Get("/health", headers);
  if (!res) {
    auto err = res.error();
    if (err == httplib::Error::Read || err == httplib::Error::ConnectionTimeout) {
      return {HealthProbeResult::Kind::TimedOut, 0, httplib::to_string(err)};
    }
    return {HealthProbeResult::Kind::Transport, 0, httplib::to_string(err)};
  }
  return {HealthProbeResult::Kind::Status, res->status, {}};
}

ServerManager::ServerManager(ServerConfig config, core::Clock& clock, HealthProbe probe,
                             ServerManagerOptions options)
    : config_(std::move(config)), clock_(clock), probe_(std::move(probe)), options_(options) {}

ServerManager::~ServerManager() {
  if (!running_->load() && !process_) return;
  if (running_->load())
    logger()->warn("ServerManager dropped while server is running, attempting cleanup...");
  kill_and_reap(std::move(process_), true);
  running_->store(false);
}

std::optional<pid_t> ServerManager::pid() const {
  if (!process_) return std::nullopt;
  return process_->pid();
}

std::string ServerManager::get_url() const {
  return fmt::format("http://{}:{}", config_.host, config_.port);
}

std::vector<std::string> ServerManager::build_command_line(const ServerConfig& c,
                                                           const ServerRuntimeOverrides& o,
                                                           bool runtime_overrides) {
  std::vector<std::string> a;
  auto push = [&](std::initializer_list<std::string> items) { a.insert(a.end(), items); };
  unsigned threads = o.threads ? *o.threads : c.threads;
  unsigned threads_batch = o.threads_batch ? *o.threads_batch : threads;
  threads = std::max(threads, 1u);
  threads_batch = std::max(threads_batch, 1u);
  push({"-m", c.model_path.string()});
  push({"--jinja"});
  push({"--host", c.host});
  push({"--port", std::to_string(c.port)});
  push({"-c", std::to_string(c.ctx_size)});
  push({"-b", std::to_string(o.batch ? *o.batch : c.batch_size)});
  push({"--threads", std::to_string(threads)});
  push({"--threads-batch", std::to_string(threads_batch)});
  push({"--alias", "tivro-llm"});
  push({"--cache-type-k", o.cache_k ? *o.cache_k : c.cache_type_k});
  push({"--cache-type-v", o.cache_v ? *o.cache_v : c.cache_type_v});
  if (runtime_overrides) {
    push({"--parallel", "4", "--kv-unified"});
  } else {
    push({"--parallel", "1", "--no-webui"});
  }
  if (o.flash_attn) push({"--flash-attn", *o.flash_attn ? "on" : "off"});
  if (o.cont_batching && *o.cont_batching) push({"--cont-batching"});
  auto ubatch = o.ubatch ? o.ubatch : c.ubatch_size;
  if (ubatch) push({"--ubatch-size", std::to_string(*ubatch)});
  auto cache_reuse = o.cache_reuse ? o.cache_reuse : c.cache_reuse;
  if (cache_reuse) push({"--cache-reuse", std::to_string(*cache_reuse)});
  std::optional<fs::path> draft =
      o.draft_model ? std::optional<fs::path>(*o.draft_model) : c.draft_model_path;
  if (draft) {
    push({"--model-draft", draft->string()});
    auto dmax = o.draft_max ? o.draft_max : c.draft_max;
    auto dmin = o.draft_min ? o.draft_min : c.draft_min;
    auto dp = o.draft_p_min ? o.draft_p_min : c.draft_p_min;
    if (dmax) push({"--draft-max", std::to_string(*dmax)});
    if (dmin) push({"--draft-min", std::to_string(*dmin)});
    if (dp) push({"--draft-p-min", format_float(*dp)});
  }
  push({"--temp", format_float(o.temp ? *o.temp : c.temperature)});
  push({"--top-p", format_float(o.top_p ? *o.top_p : c.top_p)});
  push({"--top-k", std::to_string(o.top_k ? *o.top_k : c.top_k)});
  push({"--min-p", format_float(o.min_p ? *o.min_p : c.min_p)});
  push({"--presence-penalty", format_float(c.presence_penalty)});
  push({"--repeat-penalty", format_float(c.repeat_penalty)});
  if (c.no_context_shift) push({"--no-context-shift"});
  if (c.seed) push({"--seed", std::to_string(*c.seed)});
  push({"--no-mmproj", "--no-mmproj-offload", "--n-gpu-layers", "999"});
  return a;
}

ServerManager::Result ServerManager::start_with_overrides(bool runtime_overrides) {
  if (running_->load()) {
    logger()->info("Server is already running on port {}", config_.port);
    return {};
  }
  ServerRuntimeOverrides overrides =
      runtime_overrides ? ServerRuntimeOverrides::from_env() : ServerRuntimeOverrides{};
  if (overrides.has_any()) {
    auto parts = overrides.describe();
    logger()->info("LLM server overrides: {}", fmt::join(parts, ", "));
  }
  logger()->info("Starting llama.cpp server with model: {}", quote_path(config_.model_path));

  std::error_code ec;
  if (!fs::exists(config_.executable_path, ec)) {
    // The legacy fallback is looked for only beside an absolute executable path: a relative path
    // would make the current working folder (or PATH) decide which program runs.
    fs::path candidate;
    if (config_.executable_path.is_absolute())
      candidate = config_.executable_path.parent_path() / "llama-server";
    if (candidate.empty() || !fs::exists(candidate, ec)) {
      return core::fail(ServerErrorKind::BinaryMissing,
                        "Tivro LLM sidecar binary not found at: " + quote_path(config_.executable_path) +
                            ". Run ./scripts/prepare-sidecar.sh to bundle the sidecar binary.");
    }
    logger()->warn("Tivro LLM sidecar binary not found, falling back to legacy llama-server binary at {}",
                   quote_path(candidate));
    config_.executable_path = candidate;
  }
  if (auto prepared = prepare_server_binary(config_.executable_path); !prepared) {
    logger()->warn("Failed to prepare server binary permissions: {}. Continuing anyway...", prepared.error());
  }
  logger()->info("Checking model path: {}", quote_path(config_.model_path));
  if (!fs::exists(config_.model_path, ec)) {
    logger()->error("Model file not found at: {}", quote_path(config_.model_path));
    fs::path parent = config_.model_path.parent_path();
    if (!parent.empty() && fs::exists(parent, ec)) {
      logger()->info("Models directory exists, listing contents:");
      for (const auto& entry : fs::directory_iterator(parent, ec)) {
        logger()->info("  Found file: {}", quote_path(entry.path()));
      }
    } else if (!parent.empty()) {
      logger()->error("Models directory does not exist: {}", quote_path(parent));
    }
    return core::fail(ServerErrorKind::ModelMissing, "Model not found at: " + quote_path(config_.model_path));
  }
  logger()->info("Model file confirmed to exist at: {}", quote_path(config_.model_path));

  auto args = build_command_line(config_, overrides, runtime_overrides);
  std::optional<fs::path> draft =
      overrides.draft_model ? std::optional<fs::path>(*overrides.draft_model) : config_.draft_model_path;
  if (draft && !fs::exists(*draft, ec))
    logger()->warn("Draft model path does not exist: {}", draft->string());
  logger()->debug("Server command: {}", join_args(config_.executable_path, args));

  SpawnOptions spawn{config_.executable_path, args, {}};
  if (config_.api_key) spawn.extra_env["LLAMA_API_KEY"] = *config_.api_key;
  auto child = ChildProcess::spawn(spawn);
  if (!child) {
    return core::fail(
        ServerErrorKind::Spawn,
        "Failed to start server: " + quote_path(config_.executable_path) + ": " + child.error().message);
  }
  start_output_reader((*child)->take_stdout_fd(), config_.port, OutputStream::Stdout);
  start_output_reader((*child)->take_stderr_fd(), config_.port, OutputStream::Stderr);
  if (process_) kill_and_reap(std::move(process_), false);
  process_ = std::move(*child);
  if (options_.pid_file) {
    if (auto w = write_server_pid_file(*options_.pid_file, process_->pid()); !w) {
      logger()->warn("Failed to record LLM server process id: {}", w.error().message);
    }
  }
  running_->store(true);
  bump_cache_generation("start");
  logger()->info("Server process started, waiting for startup...");

  auto ready = wait_until_ready(options_.start_ready_timeout);
  if (!ready) {
    teardown_after_failed_start("readiness timeout");
    return ready;
  }
  logger()->info("llama.cpp server is ready on http://{}:{}", config_.host, config_.port);
  return {};
}

ServerManager::Result ServerManager::wait_until_ready(core::Clock::duration timeout) {
  std::string health = get_url() + "/health";
  auto deadline = clock_.now() + timeout;
  logger()->info("Waiting for server startup at: {} (timeout: {})", health, format_seconds(timeout));
  while (true) {
    auto now = clock_.now();
    if (now >= deadline) {
      return core::fail(ServerErrorKind::NotReady,
                        "Server did not become ready within " + format_seconds(timeout));
    }
    auto remaining = deadline - now;
    auto limit = std::min<core::Clock::duration>(remaining, options_.probe_limit);
    auto limit_ms = std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limit), std::chrono::milliseconds(1));
    HealthProbeResult r = probe_(config_.host, config_.port, config_.api_key, limit_ms);
    if (r.kind == HealthProbeResult::Kind::Status && r.status >= 200 && r.status <= 299) {
      logger()->debug("Server health check passed");
      // A passing probe counts only while our own child is alive: something else may be answering
      // on a port our server failed to bind.
      if (is_process_alive()) return {};
    } else if (r.kind == HealthProbeResult::Kind::Status) {
      logger()->debug("Server health check failed with status: {}", r.status);
    } else if (r.kind == HealthProbeResult::Kind::Transport) {
      logger()->debug("Server health check failed: {}", r.error);
    } else {
      logger()->warn("Server health probe timed out after {}; sidecar may still be loading the model",
                     format_seconds(limit));
    }
    if (!is_process_alive()) {
      running_->store(false);
      return core::fail(ServerErrorKind::Exited,
                        "Server process exited before becoming ready; check sidecar logs");
    }
    auto pause = std::min<core::Clock::duration>(options_.probe_interval, remaining);
    auto wake = clock_.now() + pause;
    if (process_) {
      process_->wait_until(clock_, wake);  // wakes early when the child exits
    } else {
      clock_.sleep_until(wake);
    }
  }
}

bool ServerManager::is_process_alive() {
  if (!process_) return running_->load();
  auto status = process_->exit_status();
  if (!status) return true;
  logger()->debug("Tivro LLM sidecar process has exited (status={})", ChildProcess::describe_status(*status));
  running_->store(false);
  return false;
}

void ServerManager::teardown_after_failed_start(const std::string& reason) {
  if (auto child = std::move(process_)) {
    pid_t pid = child->pid();
    if (auto k = child->kill(); k) {
      logger()->info("Sent termination signal to Tivro LLM sidecar after failed start (PID: {}, reason: {})",
                     pid, reason);
    } else {
      logger()->warn("Failed to terminate Tivro LLM sidecar after failed start (PID: {}): {}", pid,
                     k.error().message);
    }
    child.reset();  // reaps: the child was killed, so this returns at once
    if (options_.pid_file) remove_server_pid_file(*options_.pid_file);
    bump_cache_generation("failed_start_teardown");
  }
  running_->store(false);
}

void ServerManager::kill_and_reap(std::unique_ptr<ChildProcess> child, bool dropping) {
  if (!child) return;
  pid_t pid = child->pid();
  if (auto k = child->kill(); !k) {
    if (dropping) {
      logger()->error("Failed to kill Tivro LLM sidecar process: {}", k.error().message);
    } else {
      logger()->warn("Failed to send kill signal to server process: {}", k.error().message);
    }
  } else if (dropping) {
    logger()->info("Sent kill signal to Tivro LLM sidecar process");
  } else {
    logger()->info("Sent termination signal to Tivro LLM sidecar (PID: {})", pid);
  }
  if (child->wait_until(clock_, clock_.now() + options_.stop_timeout)) {
    auto status = ChildProcess::describe_status(child->exit_status().value_or(-1));
    if (dropping) {
      logger()->info("Tivro LLM sidecar process exited with status: {}", status);
    } else {
      logger()->info("Server process exited cleanly with status: {}", status);
    }
  } else {
    if (dropping) {
      logger()->error("Tivro LLM sidecar process did not exit within timeout");
    } else {
      logger()->warn("Server process did not exit within 5 seconds, force killing...");
    }
    (void)child->kill();
    logger()->warn("Force killed Tivro LLM sidecar process {} after timeout", pid);
  }
  if (options_.pid_file) remove_server_pid_file(*options_.pid_file);
  // Destroying the handle reaps the child (it has been killed) and closes its descriptors.
}

ServerManager::Result ServerManager::stop() {
  // A held child is stopped even when the flag was already cleared, so nothing is left running.
  if (!running_->load() && !process_) return {};
  logger()->info("Stopping llama.cpp server...");
  kill_and_reap(std::move(process_), false);
  running_->store(false);
  bump_cache_generation("stop");
  logger()->info("Server stopped");
  return {};
}

bool ServerManager::needs_restart(const ServerConfig& a, const ServerConfig& b) {
  auto float_differs = [](const std::optional<float>& x, const std::optional<float>& y) {
    if (x.has_value() != y.has_value()) return true;
    if (!x) return false;
    return !(*x == *y);  // NaN always differs
  };
  return a.model_path != b.model_path || a.draft_model_path != b.draft_model_path ||
         a.draft_max != b.draft_max || a.draft_min != b.draft_min ||
         float_differs(a.draft_p_min, b.draft_p_min) || a.port != b.port || a.ctx_size != b.ctx_size ||
         a.cache_type_k != b.cache_type_k || a.cache_type_v != b.cache_type_v;
}

ServerManager::Result ServerManager::update_config(ServerConfig next) {
  if (!running_->load()) {
    config_ = std::move(next);
    return {};
  }
  bool restart = needs_restart(config_, next);
  config_ = std::move(next);
  if (!restart) return {};
  logger()->info("Configuration changed, restarting server...");
  (void)stop();
  return start();
}

void ServerManager::bump_cache_generation(const std::string& reason) {
  auto next = generation_->fetch_add(1) + 1;
  logger()->debug("LLM sidecar cache generation advanced (next={}, reason={})", next, reason);
}

}  // namespace tivro::llm
