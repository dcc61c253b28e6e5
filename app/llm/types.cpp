#include "app/llm/types.h"

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "core/enum_text.h"

namespace tivro::llm {

std::string_view as_str(RewriteMode mode) {
  return core::enum_text(mode);
}

std::string_view display_name(ModelType type) {
  return type == ModelType::Qwen3 ? "Qwen3" : "Unknown";
}
std::string_view serialized_name(ModelType type) {
  return type == ModelType::Qwen3 ? "qwen3" : "Unknown";
}

namespace {
bool blank(const std::string& s) {
  return core::ascii_trim(s).empty();
}
}  // namespace

bool StylePrompt::is_active() const {
  return !blank(first) || !blank(second);
}

std::string LlmError::display() const {
  switch (kind) {
    case Kind::ModelNotFound:
      return "Model not found: " + text;
    case Kind::ModelLoadingFailed:
      return "Model loading failed: " + text;
    case Kind::GenerationFailed:
      return "Generation failed: " + text;
    case Kind::Cancelled:
      return "Generation cancelled";
    case Kind::Timeout:
      return "Generation timeout";
    case Kind::InsufficientMemory:
      return "Insufficient memory";
    case Kind::InvalidPrompt:
      return "Invalid prompt: " + text;
    case Kind::Io:
      return "IO error: " + text;
    case Kind::Network:
      return "Network error: " + text;
    case Kind::Server:
      return "Server error: " + text;
    case Kind::Parse:
      return "Parse error: " + text;
  }
  return text;
}

}  // namespace tivro::llm
