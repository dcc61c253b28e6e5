#pragma once
// The local path of a dictation's post-processing run: the request is assembled, routed to a tier,
// admitted, given enough context and cleaned up on the local server as a stream under time limits;
// the reply is stripped of wrappers and finalised. Whenever the local model fails, times out or the
// stream reports an error, the run keeps the dictated text rather than a half-written clean-up.

#include <optional>
#include <string>

#include "app/commands/llm/post_process.h"
#include "app/commands/llm/request_assembly.h"
#include "app/commands/llm/route.h"

namespace tivro::commands::llm {

struct LocalRunServices {
  tivro::llm::FacadeSlot* facade = nullptr;
  core::Runtime* runtime = nullptr;
  core::Clock* clock = nullptr;
  RouteEnvironment* route = nullptr;
  AssemblyServices* assembly = nullptr;
  std::function<std::optional<MemoryInfo>()> memory = [] { return std::optional<MemoryInfo>(); };
};

LlmPostProcessResult run_local_post_processing(LocalRunServices& services, const std::string& text,
                                               const RunInputs& inputs, const CancelFlag& cancel);

// The InnerRun of the entry points for the local path.
InnerRun local_inner_run(LocalRunServices& services);

}  // namespace tivro::commands::llm
