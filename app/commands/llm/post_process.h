#pragma once
// The entry points of a dictation's post-processing run and the machinery beside them: the cancel
// wait, the clean-up guard of a local request, the note-write yield rule, the schedule of stream
// time limits, the timing summary, and applying a route's model to the local model facade.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/llm/error.h"
#include "app/commands/llm/rewrite_modes.h"
#include "app/llm/local_orchestrator.h"
#include "core/clock.h"
#include "core/runtime.h"

namespace tivro::commands::llm {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What one run needs besides its text; the inner run interprets it.
struct RunInputs {
  std::string mode_name = "clean";
  std::string language = "en";
  RequestContext context;
  bool rich_text_allowed = false;
  std::chrono::milliseconds total_limit{30'000};
  std::chrono::milliseconds first_chunk_limit{10'000};
  std::optional<std::chrono::milliseconds> stall_limit = std::chrono::milliseconds(5'000);
};

// The post-processing run itself; it may throw (a programming error), which the entry points turn
// into the fallback result.
using InnerRun =
    std::function<LlmPostProcessResult(const std::string& text, const RunInputs& inputs, CancelFlag)>;

LlmPostProcessResult process_text_with_llm(const std::string& text, const RunInputs& inputs,
                                           const InnerRun& inner);
LlmPostProcessResult process_text_with_llm_with_cancel_token(const std::string& text, CancelFlag cancel,
                                                             const RunInputs& inputs, const InnerRun& inner);

// Returns once the flag is set, looking every 50 ms; false when `stop` ended the wait first.
bool wait_until_cancelled(const CancelFlag& cancel, core::Clock& clock, std::stop_token stop = {});

bool local_llm_request_yields_to_note_write(bool note_write_waiting, bool exempt, std::string_view task);

enum class StreamWaitKind { Total, FirstChunk, Stall };
std::string_view stream_wait_kind_name(StreamWaitKind kind);  // "total", "first_chunk", "stall"

std::pair<core::Clock::duration, StreamWaitKind> next_llm_stream_timeout(
    core::Clock::time_point now, core::Clock::time_point total_deadline,
    core::Clock::time_point first_chunk_deadline, std::optional<core::Clock::time_point> first_chunk_at,
    std::optional<core::Clock::time_point> last_chunk_at, std::optional<core::Clock::duration> stall_timeout);

std::size_t count_words(std::string_view text);

struct LlmTimingSummary {
  std::optional<std::uint64_t> ttfb_ms;
  std::uint64_t total_ms = 0;
  std::uint64_t stream_ms = 0;
  std::size_t out_words = 0;
  std::size_t out_chars = 0;
  std::uint64_t est_tokens = 0;
  double wps = 0;
  double out_chars_per_sec = 0;
  double tokps = 0;
  double avg_ms_per_word_out = 0;
  std::size_t in_words = 0;
  std::size_t in_chars = 0;
  std::size_t streamed_words = 0;
  std::size_t streamed_chars = 0;
  double in_words_per_sec = 0;
  double in_chars_per_sec = 0;
  double ms_per_in_word = 0;
  double ms_per_in_char = 0;
};

LlmTimingSummary summarize_llm_timing(std::string_view output, core::Clock::duration total,
                                      core::Clock::duration stream, std::optional<core::Clock::duration> ttfb,
                                      std::size_t in_words, std::size_t in_chars, std::size_t streamed_words,
                                      std::size_t streamed_chars);
std::string format_llm_timing(std::string_view label, const LlmTimingSummary& summary);
void log_llm_timing(std::string_view label, const LlmTimingSummary& summary);

[[nodiscard]] std::expected<void, LlmCommandError> apply_local_llm_route_model(
    tivro::llm::SidecarLlmOrchestrator& facade, const std::optional<std::string>& model_id);

// Guard of one admitted local request: on destruction it sets the run's cancel flag and, when the
// request is still counted, ends it on the facade from a task of its own (the dropping thread never
// waits for the facade lock), releasing the held guard after.
class LocalRequestCleanup {
 public:
  LocalRequestCleanup(tivro::llm::FacadeSlot& facade, core::Runtime& runtime, CancelFlag cancel,
                      std::shared_ptr<void> held);
  ~LocalRequestCleanup();
  LocalRequestCleanup(const LocalRequestCleanup&) = delete;
  LocalRequestCleanup& operator=(const LocalRequestCleanup&) = delete;

  // The request was ended by its owner; the guard then only sets the cancel flag.
  void mark_ended() { counted_->store(false); }

 private:
  tivro::llm::FacadeSlot& facade_;
  core::Runtime& runtime_;
  std::shared_ptr<std::atomic<bool>> counted_ = std::make_shared<std::atomic<bool>>(true);
  CancelFlag cancel_;
  std::shared_ptr<void> held_;
};

}  // namespace tivro::commands::llm
