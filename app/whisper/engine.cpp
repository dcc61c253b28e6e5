#include "app/whisper/engine.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <fstream>
#include <set>
#include <thread>

#include "app/whisper/native.h"
#include "core/log.h"

namespace tivro::whisper {

namespace {

TIVRO_DEFINE_LOGGER("tivro::whisper::engine");

unsigned physical_core_count() {
  std::ifstream in("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string line, package;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    auto value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    if (key == "physical id") package = value;
    if (key == "core id") cores.emplace(package, value);
  }
  if (!cores.empty()) return static_cast<unsigned>(cores.size());
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::string_view to_string(DecodePreset preset) {
  return preset == DecodePreset::Safe ? "Safe" : "Fast";
}

int default_thread_count(unsigned physical_cores) {
  if (physical_cores >= 12) return 8;
  if (physical_cores >= 8) return 6;
  return 4;
}

int detect_default_thread_count() {
  const unsigned physical = physical_core_count();
  const unsigned logical = std::max(1u, std::thread::hardware_concurrency());
  const int threads = default_thread_count(physical);
  logger()->info("macOS detected: {} physical cores, {} logical cores, using {} threads", physical, logical,
                 threads);
  return threads;
}

std::string to_debug_string(const WhisperConfig& c) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? fmt::format("Some({:?})", *v) : std::string("None");
  };
  return fmt::format(
      "WhisperConfig {{ model_path: {:?}, language: {}, translate: {}, temperature: {}, "
      "beam_size: {}, n_threads: {}, use_gpu: {}, auto_detect_language: {}, initial_prompt: {}, "
      "decode_preset: {} }}",
      c.model_path.string(), opt(c.language), c.translate, c.temperature, c.beam_size, c.n_threads, c.use_gpu,
      c.auto_detect_language, opt(c.initial_prompt), to_string(c.decode_preset));
}

std::filesystem::path coreml_encoder_path(const std::filesystem::path& model_path) {
  auto stem = model_path.stem().string();
  auto dash = stem.rfind('-');
  if (dash != std::string::npos) {
    auto suffix = stem.substr(dash);
    if (suffix.size() == 5 && suffix[1] == 'q' && suffix[3] == '_') stem.resize(dash);
  }
  return model_path.parent_path() / (stem + "-encoder.mlmodelc");
}

void WhisperEngine::ContextDeleter::operator()(native::Context* ctx) const {
  native::free_context(ctx);
}
void WhisperEngine::StateDeleter::operator()(native::State* state) const {
  native::free_state(state);
}

WhisperEngine::WhisperEngine(WhisperConfig config)
    : config_(std::move(config)), state_touched_at_(std::chrono::steady_clock::now()) {}

WhisperEngine::~WhisperEngine() {
  // The state belongs to the context: free it first.
  state_.reset();
  context_.reset();
}

WhisperResult<void> WhisperEngine::load_model(const std::filesystem::path& path) {
  logger()->info("Loading whisper model from: {:?}", path.string());
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return core::error_text(fmt::format("Model file not found: {:?}", path.string()));
  }
  const WhisperConfig config = this->config();
  if (config.use_gpu) logger()->info("Enabled Metal FlashAttention for whisper.cpp encoder");
  const auto started = std::chrono::steady_clock::now();
  const std::string text = path.string();
  native::ContextParams params = native::context_default_params();
  params.use_gpu = config.use_gpu;
  params.flash_attn = config.use_gpu;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = native::AlignmentHeadsPreset::None;
  params.dtw_n_top = -1;
  params.dtw_mem_size = 134217728;
  ContextPtr ctx(native::init_from_file_with_params_no_state(text.c_str(), params));
  if (!ctx) return core::error_text("Failed to load whisper model");
  const int audio_ctx = native::n_audio_ctx(ctx.get());

  std::string label;
  if (!config.use_gpu) {
    label = "CPU only";
  } else if (std::filesystem::is_directory(coreml_encoder_path(path), ec)) {
    label = "Metal+CoreML encoder";
  } else {
    label = "Metal (CoreML encoder not installed)";
  }
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  logger()->info("Model loaded in {:.3f}s with acceleration: {} | Threads: {} | GPU enabled: {}",
                 elapsed.count(), label, config.n_threads, config.use_gpu);
  {
    std::lock_guard lock(state_mutex_);
    state_.reset();  // a state of the old model must not outlive it
  }
  {
    std::lock_guard lock(context_mutex_);
    context_ = std::move(ctx);
    acceleration_label_ = label;
  }
  {
    std::lock_guard lock(audio_ctx_mutex_);
    model_audio_ctx_ = std::max(audio_ctx, 320);
  }
  {
    std::lock_guard lock(config_mutex_);
    config_.model_path = path;
  }
  {
    std::lock_guard lock(state_mutex_);
    state_.reset();
  }
  return {};
}

bool WhisperEngine::is_loaded() const {
  std::lock_guard lock(context_mutex_);
  return context_ != nullptr;
}

void WhisperEngine::unload_model() {
  // The state is freed before the context it was made from.
  {
    std::lock_guard lock(state_mutex_);
    state_.reset();
  }
  {
    std::lock_guard lock(context_mutex_);
    context_.reset();
  }
  logger()->info("Model unloaded");
}

void WhisperEngine::reset_state() {
  std::lock_guard lock(state_mutex_);
  state_.reset();
  logger()->debug("Whisper state reset");
}

void WhisperEngine::touch_state() {
  std::lock_guard lock(touched_mutex_);
  state_touched_at_ = std::chrono::steady_clock::now();
}

WhisperResult<void> WhisperEngine::ensure_state_ready() {
  std::lock_guard context_lock(context_mutex_);
  if (!context_) return core::error_text("Model not loaded - cannot create state");
  std::lock_guard state_lock(state_mutex_);
  if (!state_) {
    StatePtr state(native::init_state(context_.get()));
    if (!state) return core::error_text("Failed to create whisper state");
    state_ = std::move(state);
    logger()->debug("Whisper state created ahead of transcription");
  }
  touch_state();
  return {};
}

void WhisperEngine::set_initial_prompt(std::optional<std::string> prompt) {
  std::lock_guard lock(config_mutex_);
  config_.initial_prompt = std::move(prompt);
}

void WhisperEngine::set_vad_runtime(std::optional<WhisperVadRuntime> runtime) {
  std::lock_guard lock(vad_runtime_mutex_);
  vad_runtime_ = std::move(runtime);
}

void WhisperEngine::set_translate(bool translate) {
  std::lock_guard lock(config_mutex_);
  config_.translate = translate;
}

void WhisperEngine::set_decode_preset(DecodePreset preset) {
  std::lock_guard lock(config_mutex_);
  config_.decode_preset = preset;
}

void WhisperEngine::set_vad_enabled(bool enabled) {
  std::lock_guard lock(vad_enabled_mutex_);
  vad_enabled_ = enabled;
}

bool WhisperEngine::vad_enabled() const {
  std::lock_guard lock(vad_enabled_mutex_);
  return vad_enabled_;
}

std::optional<WhisperVadRuntime> WhisperEngine::vad_runtime() const {
  std::lock_guard lock(vad_runtime_mutex_);
  return vad_runtime_;
}

std::int32_t WhisperEngine::model_audio_ctx() const {
  std::lock_guard lock(audio_ctx_mutex_);
  return model_audio_ctx_;
}

WhisperConfig WhisperEngine::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

std::chrono::steady_clock::time_point WhisperEngine::state_touched_at() const {
  std::lock_guard lock(touched_mutex_);
  return state_touched_at_;
}

std::string WhisperEngine::acceleration_label() const {
  std::lock_guard lock(context_mutex_);
  return acceleration_label_;
}

const native::Context* WhisperEngine::native_context() const {
  std::lock_guard lock(context_mutex_);
  return context_.get();
}

}  // namespace tivro::whisper
