#include "app/llm/background_run.h"

#include <thread>

#include "app/llm/token_budget.h"
#include "core/log.h"

namespace tivro::llm {

namespace {

TIVRO_DEFINE_LOGGER("tivro::llm::background_slot");

constexpr std::uint32_t kMaxU32 = 4294967295u;

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
  std::uint64_t s = a + b;
  return s > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(s);
}

struct SlotHold {
  BackgroundLlmGate& gate;
  ~SlotHold() { gate.release_slot(); }
};

}  // namespace

std::string BackgroundLlmError::display() const {
  switch (kind) {
    case Kind::Llm:
      return llm.display();
    case Kind::Cancelled:
      return "background request cancelled by its job";
    case Kind::Preempted:
      return "background request preempted " + std::to_string(count) + " times by dictation";
    case Kind::Unavailable:
      return "background LLM unavailable: " + text;
    case Kind::PromptTooLarge:
      return "background prompt has about " + std::to_string(tokens) + " tokens; the limit is " +
             std::to_string(limit);
  }
  return {};
}

std::uint32_t rendered_prompt_tokens_upper_bound(const std::vector<ChatMessage>& messages) {
  if (messages.size() >= 536870912ULL) return kMaxU32;
  std::uint32_t s = 0;
  for (const auto& m : messages) s = sat_add(s, token_budget::estimate_tokens_from_text(m.content));
  std::uint32_t quarter = s / 4 + (s % 4 != 0 ? 1 : 0);
  std::uint32_t bound = sat_add(s, quarter);
  bound = sat_add(bound, 8ULL * messages.size());
  return sat_add(bound, 8);
}

std::vector<std::uint32_t> prefill_stage_ends(std::uint32_t total, std::uint32_t stage) {
  stage = std::max(stage, 1u);
  std::vector<std::uint32_t> out;
  for (std::uint64_t v = stage; v < total; v += stage) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

RunnerOutcome http_background_runner(const BackgroundTarget& target, const std::vector<ChatMessage>& messages,
                                     const GenerationParams& params, BackgroundLlmGate& gate,
                                     std::uint64_t captured, const std::atomic<bool>& cancel) {
  GenerationParams p = params;
  p.id_slot = 1;
  p.max_tokens = std::min(p.max_tokens, target.max_tokens);
  RequestAbort abort;
  std::optional<std::expected<std::string, LlmError>> result;
  std::mutex m;
  std::condition_variable_any cv;
  std::thread worker([&] {
    auto r = target.engine.chat_once(messages, p, abort);
    {
      std::lock_guard lock(m);
      result = std::move(r);
    }
    cv.notify_all();
  });
  bool gave_way = false;
  {
    // Wakes when the answer arrives; the epoch and the cancel flag are looked at every 20 ms.
    std::unique_lock lock(m);
    while (!result) {
      if (gate.epoch() != captured || cancel.load()) {
        gave_way = true;
        lock.unlock();
        abort.abort();
        break;
      }
      gate.clock().wait_for(lock, cv, std::chrono::milliseconds(20), [&] { return result.has_value(); });
    }
  }
  worker.join();
  if (gave_way) return {RunnerOutcome::Kind::GaveWay, {}, {}};
  if (*result) return {RunnerOutcome::Kind::Output, **result, {}};
  return {RunnerOutcome::Kind::Failed, {}, result->error()};
}

std::expected<std::string, BackgroundLlmError> run_background_request(
    const std::vector<ChatMessage>& messages, const GenerationParams& params, const std::atomic<bool>& cancel,
    FacadeSlot& facade, BackgroundLlmGate& gate, const BackgroundRunner& runner) {
  using Kind = BackgroundLlmError::Kind;
  std::uint32_t bound = rendered_prompt_tokens_upper_bound(messages);
  if (bound > kBackgroundPromptLimit) {
    BackgroundLlmError e;
    e.kind = Kind::PromptTooLarge;
    e.tokens = bound;
    e.limit = kBackgroundPromptLimit;
    return std::unexpected(e);
  }
  if (!gate.acquire_slot(cancel)) return std::unexpected(BackgroundLlmError{Kind::Cancelled});
  SlotHold hold{gate};
  auto& clock = gate.clock();
  std::uint32_t preemptions = 0;
  while (true) {
    if (cancel.load()) return std::unexpected(BackgroundLlmError{Kind::Cancelled});
    while (gate.blocked_reason()) {
      if (cancel.load()) return std::unexpected(BackgroundLlmError{Kind::Cancelled});
      gate.wait_for_clear_signal(clock.now() + std::chrono::milliseconds(250));
    }
    std::uint64_t captured = gate.epoch();
    // Wait for the facade, giving up when preempted or cancelled meanwhile.
    std::optional<std::expected<BackgroundTarget, std::string>> target;
    bool preempted = false;
    while (!target) {
      if (auto locked = facade.try_lock()) {
        if (!*locked) {
          target = std::unexpected(std::string("LLM orchestrator not initialized"));
        } else {
          target = (*locked)->background_target();
        }
        break;
      }
      if (cancel.load()) return std::unexpected(BackgroundLlmError{Kind::Cancelled});
      if (gate.wait_for_preemption(captured, clock.now() + std::chrono::milliseconds(20))) {
        preempted = true;
        break;
      }
    }
    if (preempted) continue;
    if (!*target) {
      BackgroundLlmError e{Kind::Unavailable};
      e.text = target->error();
      return std::unexpected(e);
    }
    if (!(*target)->has_background_slot) {
      BackgroundLlmError e{Kind::Unavailable};
      e.text = "sidecar has no free background slot";
      return std::unexpected(e);
    }
    if (gate.epoch() != captured || !gate.is_clear()) continue;
    RunnerOutcome outcome = runner(**target, messages, params, gate, captured, cancel);
    if (outcome.kind == RunnerOutcome::Kind::Output) return outcome.output;
    bool gave_way = outcome.kind == RunnerOutcome::Kind::GaveWay || gate.epoch() != captured;
    if (!gave_way) {
      BackgroundLlmError e{Kind::Llm};
      e.llm = outcome.error;
      return std::unexpected(e);
    }
    ++preemptions;
    logger()->info("Background LLM chunk preempted; retrying later (preemptions={})", preemptions);
    if (preemptions > kBackgroundMaxPreemptions) {
      BackgroundLlmError e{Kind::Preempted};
      e.count = preemptions;
      return std::unexpected(e);
    }
  }
}

}  // namespace tivro::llm
