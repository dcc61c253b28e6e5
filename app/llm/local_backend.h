#pragma once
// The back end that serves the local language model. A preference can name llama.cpp or MLX, but
// the decision is fixed: llama.cpp always serves, and asking for MLX only warns.

#include <string_view>

namespace tivro::llm {

enum class LocalLlmBackendPreference { Auto, LlamaCpp, MlxLm };
enum class LocalLlmBackend { LlamaCpp, MlxLm };

std::string_view debug_name(LocalLlmBackend backend);  // "LlamaCpp", "MlxLm"

// TIVRO_LLM_LOCAL_BACKEND, trimmed and lower-cased.
LocalLlmBackendPreference backend_preference_from_env();
LocalLlmBackend decide_local_backend(LocalLlmBackendPreference preference);
LocalLlmBackend resolve_local_backend();

}  // namespace tivro::llm
