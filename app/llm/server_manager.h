#pragma once
// Owns one llama.cpp server child process: starts it from a ServerConfig, waits until it answers its
// health endpoint, tells whether it still runs, stops it, restarts it when the configuration changes
// in a way the running process cannot absorb, and kills it when the manager goes away. The cache
// generation moves on every start, stop and failed-start teardown so holders of prompt-cache state
// can tell that the server's caches are gone.
//
// Calls are serialised by the owner; the is-running flag and the cache generation are shared atomics
// that others read through cloned handles. The per-run API key reaches the child in its environment
// (LLAMA_API_KEY), never on its command line, where any local user could read it.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/llm/server_config.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/expected.h"

namespace tivro::llm {

using core::ChildProcess;
using core::SpawnOptions;

struct HealthProbeResult {
  enum class Kind { Status, Transport, TimedOut };
  Kind kind = Kind::Transport;
  int status = 0;
  std::string error;
};

// GET http://host:port/health with an optional bearer key, bounded by `limit` (real time: the
// request goes over a real socket).
using HealthProbe = std::function<HealthProbeResult(const std::string& host, std::uint16_t port,
                                                    const std::optional<std::string>& api_key,
                                                    std::chrono::milliseconds limit)>;

HealthProbeResult http_health_probe(const std::string& host, std::uint16_t port,
                                    const std::optional<std::string>& api_key,
                                    std::chrono::milliseconds limit);

// Path text between double quotes with quotes, backslashes and control characters escaped.
std::string quote_path(const std::filesystem::path& path);

// "45s", "2.5s".
std::string format_seconds(core::Clock::duration d);

struct ServerManagerOptions {
  std::chrono::milliseconds start_ready_timeout{45'000};
  std::chrono::milliseconds stop_timeout{5'000};
  std::chrono::milliseconds probe_limit{3'000};
  std::chrono::milliseconds probe_interval{750};
  // Where the running server's process id is recorded, so a later run can stop a server this one
  // left behind (see server_pid_file.h). None: no file.
  std::optional<std::filesystem::path> pid_file;
};

// Why the server could not be started, made ready or replaced.
enum class ServerErrorKind { BinaryMissing, ModelMissing, Spawn, NotReady, Exited };
using ServerError = core::Error<ServerErrorKind>;

class ServerManager {
 public:
  using Result = std::expected<void, ServerError>;

  explicit ServerManager(ServerConfig config, core::Clock& clock = core::system_clock(),
                         HealthProbe probe = http_health_probe, ServerManagerOptions options = {});
  ~ServerManager();
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;

  [[nodiscard]] Result start() { return start_with_overrides(true); }
  [[nodiscard]] Result start_without_overrides() { return start_with_overrides(false); }
  [[nodiscard]] Result start_with_overrides(bool runtime_overrides);
  [[nodiscard]] Result wait_until_ready(core::Clock::duration timeout);
  [[nodiscard]] Result stop();
  [[nodiscard]] Result update_config(ServerConfig config);
  std::string get_url() const;
  bool is_process_alive();
  void teardown_after_failed_start(const std::string& reason);
  void bump_cache_generation(const std::string& reason);

  const ServerConfig& config() const { return config_; }
  bool is_running() const { return running_->load(); }
  std::shared_ptr<std::atomic<bool>> running_handle() const { return running_; }
  std::shared_ptr<std::atomic<std::uint64_t>> cache_generation_handle() const { return generation_; }
  std::uint64_t cache_generation() const { return generation_->load(); }
  bool has_process() const { return process_ != nullptr; }
  std::optional<pid_t> pid() const;

  // The command line (without the program) for `config` and the overrides of this start.
  static std::vector<std::string> build_command_line(const ServerConfig& config,
                                                     const ServerRuntimeOverrides& overrides,
                                                     bool runtime_overrides);

  // Whether two configurations differ in a setting the running process cannot absorb.
  static bool needs_restart(const ServerConfig& current, const ServerConfig& next);

 private:
  void kill_and_reap(std::unique_ptr<ChildProcess> child, bool dropping);

  ServerConfig config_;
  core::Clock& clock_;
  HealthProbe probe_;
  ServerManagerOptions options_;
  std::unique_ptr<ChildProcess> process_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace tivro::llm
