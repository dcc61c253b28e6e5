#pragma once
// The local language-model facade as the shared state sees it.

namespace tivro::llm {

class SidecarLlmOrchestrator {
 public:
  virtual ~SidecarLlmOrchestrator() = default;
  // True while a language-model request is in flight on the active back end.
  virtual bool has_active_requests() const = 0;
};

}  // namespace tivro::llm
