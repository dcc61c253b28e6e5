#include "app/llm/sidecar_orchestrator.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/llm/env_values.h"
#include "app/llm/server_pid_file.h"
#include "core/log.h"

namespace tivro::llm {

namespace fs = std::filesystem;

namespace {

TIVRO_DEFINE_LOGGER("tivro::llm::sidecar_orchestrator");

constexpr std::string_view kPlaceholder = "placeholder.gguf";

std::optional<fs::path> first_available_model(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    logger()->warn("Models directory does not exist: {}", dir.string());
    return std::nullopt;
  }
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".gguf")) {
      logger()->info("Found available model: {}", entry.path().string());
      return entry.path();
    }
  }
  logger()->warn("No .gguf models found in directory: {}", dir.string());
  return std::nullopt;
}

fs::path running_program_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

// The model file of `id` inside `models_dir`, refusing ids that would leave the folder.
std::expected<fs::path, std::string> model_file_for(const fs::path& models_dir, const std::string& id) {
  if (!is_valid_model_id(id)) return std::unexpected("invalid model id");
  fs::path path = models_dir / (id + ".gguf");
  std::error_code ec;
  auto base = fs::weakly_canonical(models_dir, ec);
  auto full = fs::weakly_canonical(path, ec);
  if (!ec && full.parent_path() != base) return std::unexpected("invalid model id");
  return path;
}

void release_memory_to_os() {
  ::malloc_trim(0);
}

}  // namespace

bool is_valid_model_id(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string generate_api_key() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  while (key.size() < 48) {
    unsigned char bytes[64];
    if (RAND_bytes(bytes, sizeof bytes) != 1) continue;
    for (unsigned char b : bytes) {
      if (b >= 248) continue;  // 248 = 4 * 62: keeps the choice uniform
      key += kAlphabet[b % 62];
      if (key.size() == 48) break;
    }
  }
  return key;
}

std::expected<std::uint16_t, OrchestratorError> reserve_loopback_port() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      continue;
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::string err = std::strerror(errno);
      ::close(fd);
      return core::fail(OrchestratorErrorKind::Server, "Failed to read loopback port: " + err);
    }
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  return core::fail(OrchestratorErrorKind::Server,
                    "Unable to reserve a loopback port for the Tivro LLM sidecar");
}

std::string LlamaCppSidecarOrchestrator::server_origin(const std::string& host, std::uint16_t port) {
  return fmt::format("http://{}:{}", host, port);
}

LlamaCppSidecarOrchestrator::LlamaCppSidecarOrchestrator(fs::path models_dir, OrchestratorDeps deps)
    : deps_(std::move(deps)),
      clock_(deps_.clock != nullptr ? deps_.clock : &core::system_clock()),
      gate_(deps_.gate != nullptr ? deps_.gate : &background_llm_gate()),
      models_dir_(std::move(models_dir)),
      http_("", "tivro-llm", std::nullopt) {
  if (deps_.executable_dir.empty()) deps_.executable_dir = running_program_dir();
  // A server an earlier run left behind (the program crashed) still holds its model in memory.
  if (deps_.server_options.pid_file) stop_orphaned_server(*deps_.server_options.pid_file);
  models_available_ = check_models_available(models_dir_);
  fs::path model_path;
  if (!models_available_) {
    logger()->info("No models available, using placeholder path");
    model_path = models_dir_ / kPlaceholder;
  } else if (auto first = first_available_model(models_dir_)) {
    model_path = *first;
  } else {
    logger()->warn("check_models_available returned true but no models found, using placeholder");
    model_path = models_dir_ / kPlaceholder;
  }
  logger()->info("Initializing LLM orchestrator with model path: {}", model_path.string());

  fs::path executable;
  if (auto found = find_server_binary()) {
    executable = *found;
  } else {
    logger()->warn(
        "Tivro LLM sidecar binary not found ({}). Falling back to micro-cleaner until the sidecar is "
        "bundled.",
        found.error().message);
    executable = "tivro-llm-missing";
  }
  port_ = reserve_loopback_port().value_or(10001);
  api_key_ = generate_api_key();

  ServerConfig config = ServerConfig::defaults();
  config.executable_path = executable;
  config.model_path = model_path;
  config.host = host_;
  config.port = port_;
  config.api_key = api_key_;
  config.ctx_size = 4096;
  apply_adaptive_kv_cache(config, deps_.vm_stats);
  std::error_code ec;
  start_failed_ = !fs::exists(config.executable_path, ec);
  server_ =
      std::make_unique<ServerManager>(config, deps_.server_clock != nullptr ? *deps_.server_clock : *clock_,
                                      deps_.health_probe, deps_.server_options);
  http_ = HttpEngine(server_origin(host_, port_), "tivro-llm", api_key_);
  if (models_available_ && model_path.stem() != "placeholder") current_model_id_ = model_path.stem().string();
  window_start_ = clock_->now();
  last_activity_ = clock_->now();
  auto keep = env::read_trimmed("TIVRO_LLM_KEEPALIVE_SECS");
  auto secs = keep ? env::parse_u64(*keep) : std::nullopt;
  keepalive_ =
      std::chrono::seconds(secs ? static_cast<std::int64_t>(std::min<std::uint64_t>(*secs, 1ULL << 40)) : 60);
}

LlamaCppSidecarOrchestrator::~LlamaCppSidecarOrchestrator() {
  // Open streams must not outlive the server they read from.
  std::lock_guard lock(*open_cancels_mutex_);
  for (auto& weak : *open_cancels_) {
    if (auto flag = weak.lock()) flag->store(true);
  }
}

bool LlamaCppSidecarOrchestrator::check_models_available(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return false;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (entry.path().filename().string().ends_with(".gguf")) return true;
  }
  return false;
}

void LlamaCppSidecarOrchestrator::refresh_model_availability() {
  models_available_ = check_models_available(models_dir_);
  start_failed_ = false;
  if (!models_available_) current_model_id_.reset();
  logger()->info("Refreshed model availability: {}", models_available_);
}

std::expected<fs::path, OrchestratorError> LlamaCppSidecarOrchestrator::resolve_gguf_model_path(
    const std::string& model_id) const {
  auto path = model_file_for(models_dir_, model_id);
  if (!path) {
    logger()->error("Refusing model id that does not name a file in the models folder");
    return core::fail(OrchestratorErrorKind::ModelNotFound, "Model not found: " + model_id);
  }
  logger()->info("Attempting to select model: {} at path: {}", model_id, path->string());
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    logger()->info("Model file confirmed at: {}", path->string());
    return *path;
  }
  logger()->error("Model file not found: {}", path->string());
  fs::directory_iterator it(models_dir_, ec);
  if (!ec) {
    logger()->info("Available models in directory:");
    for (const auto& entry : it) {
      auto name = entry.path().filename().string();
      if (name.ends_with(".gguf")) logger()->info("  - {}", name);
    }
  }
  return core::fail(OrchestratorErrorKind::ModelNotFound, "Model not found: " + model_id);
}

std::expected<std::optional<fs::path>, OrchestratorError>
LlamaCppSidecarOrchestrator::resolve_draft_model_path(const std::optional<std::string>& draft_id) const {
  if (!draft_id) return std::optional<fs::path>{};
  auto path = model_file_for(models_dir_, *draft_id);
  std::error_code ec;
  if (!path || !fs::exists(*path, ec))
    return core::fail(OrchestratorErrorKind::ModelNotFound, "Draft model not found: " + *draft_id);
  return std::optional<fs::path>(*path);
}

std::expected<fs::path, OrchestratorError> LlamaCppSidecarOrchestrator::find_server_binary() const {
  std::vector<fs::path> folders;
  const fs::path& exe_dir = deps_.executable_dir;
  if (!exe_dir.empty()) {
    std::error_code ec;
    folders.push_back(exe_dir / "resources" / "bin");
    folders.push_back(exe_dir / ".." / "resources" / "bin");
    fs::path up1 = exe_dir.parent_path();
    fs::path up2 = up1.parent_path();
    if (fs::exists(up1, ec) && fs::exists(up2, ec)) {
      folders.push_back(up2 / "Contents/Resources/resources/binaries/macos");
    }
    folders.push_back(exe_dir / "../Resources/resources/binaries/macos");
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    struct Candidate {
      const char* name;
      int kind;
    };
    for (auto [name, kind] : {Candidate{"tivro-llm-universal", 0}, Candidate{"tivro-llm-x64", 1},
                              Candidate{"llama-server-x64", 2}}) {
      fs::path p = folder / name;
      if (!fs::exists(p, ec)) continue;
      if (kind == 0) logger()->info("Found bundled universal Tivro LLM sidecar binary.");
      if (kind == 1) logger()->info("Found bundled Tivro LLM sidecar binary.");
      if (kind == 2) {
        logger()->warn(
            "Found bundled legacy llama-server binary at {}; consider rebundling as the Tivro LLM sidecar "
            "binary.",
            p.string());
      }
      auto canonical = fs::canonical(p, ec);
      return ec ? p : canonical;
    }
  }
  if (auto v = env::read_trimmed("TIVRO_LLM_PATH")) {
    logger()->warn("Ignoring unbundled sidecar override path because unbundled sidecars are disabled: {}",
                   *v);
  }
  return core::fail(OrchestratorErrorKind::ServerMissing,
                    "Tivro LLM sidecar binary not found. In development, set TIVRO_ALLOW_UNBUNDLED_LLM=1 to "
                    "enable local sidecar "
                    "fallbacks.");
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::select_model(const std::string& model_id) {
  return switch_model(model_id, std::nullopt);
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::select_model_with_draft(
    const std::string& model_id, const std::optional<std::string>& draft_id) {
  return switch_model(model_id, std::optional<std::optional<std::string>>(draft_id));
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::switch_model(
    const std::string& model_id, const std::optional<std::optional<std::string>>& draft) {
  if (auto idle = ensure_stream_idle(); !idle) return idle;
  auto guard = gate_->foreground();
  auto path = resolve_gguf_model_path(model_id);
  if (!path) return std::unexpected(path.error());
  std::optional<fs::path> draft_path;
  if (draft) {
    auto resolved = resolve_draft_model_path(*draft);
    if (!resolved) return std::unexpected(resolved.error());
    draft_path = *resolved;
    logger()->info("Switching to model: {} (draft={})", path->string(), draft->value_or("none"));
  } else {
    logger()->info("Switching to model: {}", path->string());
  }
  bool had_no_models = !models_available_;
  refresh_model_availability();
  ServerConfig next = server_->config();
  auto exe = find_server_binary();
  if (!exe) return std::unexpected(exe.error());
  next.executable_path = *exe;
  next.model_path = *path;
  if (draft) next.draft_model_path = draft_path;
  if (model_id.find("270m") != std::string::npos) {
    next.ctx_size = 2048;
    next.batch_size = 256;
    next.threads = 4;
    next.max_tokens = 150;
  } else {
    next.ctx_size = 4096;
    next.batch_size = 1024;
  }
  apply_adaptive_kv_cache(next, deps_.vm_stats);
  if (auto r = server_->update_config(next); !r)
    return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
  http_.update_endpoint(server_origin(host_, port_), api_key_);
  current_model_id_ = model_id;
  last_activity_ = clock_->now();
  if (had_no_models && models_available_) {
    logger()->info("First model available, starting server...");
    if (auto r = server_->start(); !r)
      return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
  }
  return {};
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::note_model_selected(
    const std::string& model_id) {
  current_model_id_ = model_id;
  last_activity_ = clock_->now();
  return {};
}

std::optional<std::string> LlamaCppSidecarOrchestrator::configured_draft_model_id() const {
  const auto& draft = server_->config().draft_model_path;
  if (!draft) return std::nullopt;
  return draft->stem().string();
}

std::string LlamaCppSidecarOrchestrator::configured_model_stem() const {
  return server_->config().model_path.stem().string();
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::start() {
  logger()->info("Starting sidecar LLM orchestrator...");
  if (!models_available_) {
    logger()->info("No models available, skipping server start. LLM will use micro-cleaner fallback.");
    return {};
  }
  auto r = server_->start();
  if (!r) {
    logger()->error("Failed to start LLM server: {}", r.error().message);
    start_failed_ = true;
    return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
  }
  logger()->info("Sidecar orchestrator ready");
  start_failed_ = false;
  last_activity_ = clock_->now();
  return {};
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::stop() {
  if (auto idle = ensure_stream_idle(); !idle) return idle;
  auto guard = gate_->foreground();
  logger()->info("Stopping sidecar LLM orchestrator...");
  // Stopped whenever a server runs, whatever the models folder holds now: a model deleted while the
  // server runs must not leave the process behind.
  if (server_->is_running() || server_->has_process()) {
    auto r = server_->stop();
    if (!r) return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
    release_memory_to_os();
    return {};
  }
  logger()->info("Server was not running, nothing to stop");
  return {};
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::shutdown(bool exit_path) {
  if (auto idle = ensure_stream_idle(); !idle) {
    if (!exit_path) return idle;
    logger()->warn("Shutting down with a stream open; cancelling it");
    std::lock_guard lock(*open_cancels_mutex_);
    for (auto& weak : *open_cancels_) {
      if (auto flag = weak.lock()) flag->store(true);
    }
  }
  auto guard = gate_->foreground();
  logger()->info("Shutting down sidecar LLM orchestrator");
  if (auto r = server_->stop(); !r)
    return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
  return {};
}

LlamaCppSidecarOrchestrator::Result LlamaCppSidecarOrchestrator::configure_speculative_draft(
    const std::optional<std::string>& draft_id) {
  if (auto idle = ensure_stream_idle(); !idle) return idle;
  ServerConfig next = server_->config();
  auto resolved = resolve_draft_model_path(draft_id);
  if (!resolved) return std::unexpected(resolved.error());
  bool had_draft = next.draft_model_path.has_value();
  next.draft_model_path = *resolved;
  if (draft_id) {
    logger()->info("Configured speculative draft model: {}", *draft_id);
  } else if (had_draft) {
    logger()->info("Clearing speculative draft model configuration");
  }
  if (auto r = server_->update_config(next); !r)
    return std::unexpected(core::rekind(OrchestratorErrorKind::Server, r.error()));
  last_activity_ = clock_->now();
  return {};
}

}  // namespace tivro::llm
