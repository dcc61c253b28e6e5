#pragma once
// Background language-model jobs (fact extraction) run one at a time through the gate: the run waits
// until no recording, foreground request or settle period blocks it, takes the background slot,
// gets its target from the local model facade, and gives way whenever a recording or a foreground
// request preempts it, retrying later up to five times.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/llm/background_slot.h"
#include "app/llm/local_orchestrator.h"
#include "app/llm/types.h"

namespace tivro::llm {

struct BackgroundLlmError {
  enum class Kind { Llm, Cancelled, Preempted, Unavailable, PromptTooLarge };
  Kind kind = Kind::Llm;
  LlmError llm;
  std::uint32_t count = 0;
  std::string text;
  std::uint32_t tokens = 0;
  std::uint32_t limit = 0;

  std::string display() const;
};

inline constexpr std::uint32_t kBackgroundPromptLimit = 1024;
inline constexpr std::uint32_t kBackgroundMaxPreemptions = 5;

std::uint32_t rendered_prompt_tokens_upper_bound(const std::vector<ChatMessage>& messages);
std::vector<std::uint32_t> prefill_stage_ends(std::uint32_t total, std::uint32_t stage);

// What the runner of one attempt reports.
struct RunnerOutcome {
  enum class Kind { Output, GaveWay, Failed };
  Kind kind = Kind::Output;
  std::string output;
  LlmError error;
};

// Runs one request on the target, giving way when the gate's epoch moves from `captured` or
// `cancel` is set.
using BackgroundRunner = std::function<RunnerOutcome(
    const BackgroundTarget& target, const std::vector<ChatMessage>& messages, const GenerationParams& params,
    BackgroundLlmGate& gate, std::uint64_t captured, const std::atomic<bool>& cancel)>;

// The HTTP runner: one chat request on the server's background slot (slot 1).
RunnerOutcome http_background_runner(const BackgroundTarget& target, const std::vector<ChatMessage>& messages,
                                     const GenerationParams& params, BackgroundLlmGate& gate,
                                     std::uint64_t captured, const std::atomic<bool>& cancel);

[[nodiscard]] std::expected<std::string, BackgroundLlmError> run_background_request(
    const std::vector<ChatMessage>& messages, const GenerationParams& params, const std::atomic<bool>& cancel,
    FacadeSlot& facade, BackgroundLlmGate& gate = background_llm_gate(),
    const BackgroundRunner& runner = http_background_runner);

}  // namespace tivro::llm
