#pragma once
// The orchestrator of the local clean-up server: chooses the model file the server loads, finds the
// server executable among the application's resources, picks a loopback port and a per-run key,
// keeps the server configuration in step with the selected model, sizes its context, admits and
// paces requests, and runs one clean-up as a cancellable stream.
//
// Not internally synchronised: its owner (the local model facade) serialises every call. Only the
// stream counter is shared with running stream tasks.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/llm/background_slot.h"
#include "app/llm/http_engine.h"
#include "app/llm/server_manager.h"
#include "app/llm/stream_channel.h"
#include "app/llm/types.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/runtime.h"

namespace tivro::llm {

// The orchestrator's own failures (a generation's are LlmError). Busy: a clean-up stream is still
// running. ModelNotFound: the model or draft id names no model file. ServerMissing: the server
// executable is not among the application's resources. Server: the server could not be given a port,
// configured, started or stopped. NotRunning: the server is not running. Unavailable: the local model
// cannot serve a clean-up (the message starts with "local_llm_unavailable: ").
enum class OrchestratorErrorKind { Busy, ModelNotFound, ServerMissing, Server, NotRunning, Unavailable };
using OrchestratorError = core::Error<OrchestratorErrorKind>;

struct OrchestratorDeps {
  core::Clock* clock = nullptr;          // default: the system clock
  core::Clock* server_clock = nullptr;   // waits of the server process; default: `clock`
  core::Runtime* runtime = nullptr;      // runs stream tasks; required for rewrite_text_inner
  BackgroundLlmGate* gate = nullptr;     // default: the process gate
  std::filesystem::path executable_dir;  // default: the folder of the running program
  VmStatsReader vm_stats = read_system_vm_stats;
  HealthProbe health_probe = http_health_probe;
  ServerManagerOptions server_options;
  std::chrono::milliseconds ready_grace{3000};
  std::chrono::milliseconds cancel_poll{25};
  std::chrono::milliseconds health_check_limit{2000};
};

// A model id names one file in the models folder: one path component of letters, digits, '.', '_'
// and '-', not starting with '.', without "..".
bool is_valid_model_id(std::string_view id);

// 48 characters from A-Z, a-z, 0-9, uniformly, from the operating system's secure generator.
std::string generate_api_key();

// Binds 127.0.0.1:0 up to 16 times and returns the port the system chose.
[[nodiscard]] std::expected<std::uint16_t, OrchestratorError> reserve_loopback_port();

class LlamaCppSidecarOrchestrator {
 public:
  using Result = std::expected<void, OrchestratorError>;
  using SharedFlag = std::shared_ptr<std::atomic<bool>>;
  using HeldHandle = std::shared_ptr<void>;

  LlamaCppSidecarOrchestrator(std::filesystem::path models_dir, OrchestratorDeps deps = {});
  ~LlamaCppSidecarOrchestrator();

  // Models folder and executable.
  static bool check_models_available(const std::filesystem::path& models_dir);
  void refresh_model_availability();
  [[nodiscard]] std::expected<std::filesystem::path, OrchestratorError> resolve_gguf_model_path(
      const std::string& model_id) const;
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, OrchestratorError>
  resolve_draft_model_path(const std::optional<std::string>& draft_id) const;
  [[nodiscard]] std::expected<std::filesystem::path, OrchestratorError> find_server_binary() const;
  static std::string server_origin(const std::string& host, std::uint16_t port);

  // Model switching, start, stop.
  [[nodiscard]] Result select_model(const std::string& model_id);
  [[nodiscard]] Result select_model_with_draft(const std::string& model_id,
                                               const std::optional<std::string>& draft_id);
  std::optional<std::string> configured_draft_model_id() const;
  [[nodiscard]] Result start();
  [[nodiscard]] Result stop();
  // With `exit_path`, an open stream is cancelled and the server killed anyway: the program is
  // quitting and must not leave the server behind.
  [[nodiscard]] Result shutdown(bool exit_path = false);
  [[nodiscard]] Result configure_speculative_draft(const std::optional<std::string>& draft_id);
  // Records a model the facade configured directly: current model id and activity time.
  [[nodiscard]] Result note_model_selected(const std::string& model_id);

  // Context sizing.
  [[nodiscard]] std::expected<void, LlmError> resize_context(std::uint32_t desired);
  [[nodiscard]] std::expected<void, LlmError> resize_context_internal(std::uint32_t desired,
                                                                      bool allow_shrink);

  // Admission, readiness and idle handling.
  [[nodiscard]] std::expected<void, LlmError> begin_request();
  void end_request();
  bool is_recently_active() const;
  void mark_recording_active();
  void mark_recording_inactive();
  [[nodiscard]] Result ensure_stream_idle() const;
  [[nodiscard]] std::expected<void, LlmError> ensure_server_ready();
  static std::chrono::seconds idle_poll_interval_for(std::chrono::nanoseconds keepalive);
  void enforce_idle_timeout();

  // Model family and parameters.
  ModelType resolve_model_type(const std::string& path_stem,
                               const std::optional<std::string>& requested_id) const;
  GenerationParams resolve_params(ModelType type, const LlmRequest& request) const;

  // One clean-up as a stream. The local model being unusable fails with kind Unavailable, whose
  // message starts with "local_llm_unavailable: ".
  [[nodiscard]] std::expected<StreamReceiver, OrchestratorError> rewrite_text_inner(
      LlmRequest request, SharedFlag cancel_flag, HeldHandle held_handle, bool allow_micro_cleaner_fallback);
  StreamReceiver micro_cleaner_stream(const LlmRequest& request);

  // Prefill and slots.
  bool supports_slot_id(std::int32_t slot);
  [[nodiscard]] std::expected<PrefillOutcome, LlmError> prefill_prompt_cache(const LlmRequest& request,
                                                                             std::uint32_t slot);

  // State read by the facade and tests.
  ServerManager& server() { return *server_; }
  const ServerManager& server() const { return *server_; }
  const HttpEngine& http() const { return http_; }
  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::optional<std::string>& current_model_id() const { return current_model_id_; }
  bool models_available() const { return models_available_; }
  bool start_failed() const { return start_failed_; }
  std::uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  std::chrono::nanoseconds keepalive() const { return keepalive_; }
  std::uint32_t in_flight() const { return in_flight_; }
  std::uint32_t active_streams() const { return active_streams_->load(); }
  // Waits until no stream task runs; false at the deadline.
  bool wait_for_streams_idle(core::Clock::time_point deadline) const;
  bool recording_active() const { return recording_active_; }
  core::Clock::time_point last_activity() const { return last_activity_; }
  BackgroundLlmGate& gate() const { return *gate_; }
  core::Clock& clock() const { return *clock_; }

 private:
  struct StreamTaskState;
  std::expected<StreamReceiver, OrchestratorError> fallback_or_unavailable(const LlmRequest& request,
                                                                           const std::string& reason,
                                                                           bool allow);
  StreamReceiver try_http_rewrite(const LlmRequest& request, SharedFlag cancel_flag, HeldHandle held_handle);
  Result switch_model(const std::string& model_id, const std::optional<std::optional<std::string>>& draft);
  std::string configured_model_stem() const;

  OrchestratorDeps deps_;
  core::Clock* clock_;
  BackgroundLlmGate* gate_;
  std::filesystem::path models_dir_;
  std::string host_ = "127.0.0.1";
  std::string api_key_;
  std::uint16_t port_ = 10001;
  std::unique_ptr<ServerManager> server_;
  HttpEngine http_;
  std::optional<std::string> current_model_id_;
  core::Clock::time_point window_start_;
  std::uint32_t window_count_ = 0;
  core::Clock::time_point last_activity_;
  std::chrono::nanoseconds keepalive_{std::chrono::seconds(60)};
  std::shared_ptr<std::atomic<std::uint32_t>> active_streams_ =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  // Signalled whenever a stream task ends.
  struct StreamsIdle {
    std::mutex mutex;
    std::condition_variable_any cv;
  };
  std::shared_ptr<StreamsIdle> streams_idle_ = std::make_shared<StreamsIdle>();
  // Cancel flags of the open streams, so the exit path can end them.
  std::shared_ptr<std::mutex> open_cancels_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::weak_ptr<std::atomic<bool>>>> open_cancels_ =
      std::make_shared<std::vector<std::weak_ptr<std::atomic<bool>>>>();
  std::uint32_t in_flight_ = 0;
  bool models_available_ = false;
  bool start_failed_ = false;
  bool recording_active_ = false;
};

}  // namespace tivro::llm
