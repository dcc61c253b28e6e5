#include "app/llm/local_backend.h"

#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::llm {

namespace {
TIVRO_DEFINE_LOGGER("tivro::llm::local_backend");
}  // namespace

std::string_view debug_name(LocalLlmBackend backend) {
  return backend == LocalLlmBackend::LlamaCpp ? "LlamaCpp" : "MlxLm";
}

LocalLlmBackendPreference backend_preference_from_env() {
  auto raw = env::read_trimmed("TIVRO_LLM_LOCAL_BACKEND");
  if (!raw) return LocalLlmBackendPreference::Auto;
  std::string v = core::ascii_lower(*raw);
  if (v.empty() || v == "auto") return LocalLlmBackendPreference::Auto;
  if (v == "llama" || v == "llama.cpp" || v == "llamacpp") return LocalLlmBackendPreference::LlamaCpp;
  if (v == "mlx" || v == "mlx-lm" || v == "mlxlm") return LocalLlmBackendPreference::MlxLm;
  logger()->warn("Unknown TIVRO_LLM_LOCAL_BACKEND value '{}'; defaulting to auto", v);
  return LocalLlmBackendPreference::Auto;
}

LocalLlmBackend decide_local_backend(LocalLlmBackendPreference preference) {
  if (preference == LocalLlmBackendPreference::MlxLm) {
    logger()->warn("MLX backend requested but is currently disabled; using llama.cpp");
  }
  return LocalLlmBackend::LlamaCpp;
}

LocalLlmBackend resolve_local_backend() {
  return decide_local_backend(backend_preference_from_env());
}

}  // namespace tivro::llm
