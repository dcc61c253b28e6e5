#include "app/commands/llm/post_process.h"

#include <fmt/format.h>

#include <cmath>

#include "app/commands/llm/route.h"
#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/enum_text.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::commands::llm {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::llm");

double seconds_of(core::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::uint64_t ms_of(core::Clock::duration d) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

core::Clock::duration until(core::Clock::time_point now, core::Clock::time_point t) {
  return t > now ? t - now : core::Clock::duration::zero();
}

LlmPostProcessResult panic_result(const std::string& text) {
  LlmPostProcessResult r;
  r.final_text = strip_control_header_block(text);
  r.failure_code = "panic";
  return r;
}

}  // namespace

LlmPostProcessResult process_text_with_llm(const std::string& text, const RunInputs& inputs,
                                           const InnerRun& inner) {
  if (core::ascii_trim(text).empty()) return LlmPostProcessResult{text};
  logger()->info("Starting LLM post-processing (text_chars={})", core::utf8_length(text));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  try {
    return inner(text, inputs, cancel);
  } catch (const std::exception& e) {
    logger()->error("LLM processing panicked: {:?}", e.what());
  } catch (...) {
    logger()->error("LLM processing panicked: \"unknown\"");
  }
  logger()->error("Falling back to original text due to panic");
  return panic_result(text);
}

LlmPostProcessResult process_text_with_llm_with_cancel_token(const std::string& text, CancelFlag cancel,
                                                             const RunInputs& inputs, const InnerRun& inner) {
  if (core::ascii_trim(text).empty()) return LlmPostProcessResult{text};
  try {
    return inner(text, inputs, std::move(cancel));
  } catch (const std::exception& e) {
    logger()->error("LLM processing panicked (calibration run): {:?}", e.what());
  } catch (...) {
    logger()->error("LLM processing panicked (calibration run): \"unknown\"");
  }
  return panic_result(text);
}

bool wait_until_cancelled(const CancelFlag& cancel, core::Clock& clock, std::stop_token stop) {
  while (!cancel->load()) {
    if (!clock.sleep_for(std::chrono::milliseconds(50), stop)) return cancel->load();
  }
  return true;
}

bool local_llm_request_yields_to_note_write(bool note_write_waiting, bool exempt, std::string_view task) {
  return note_write_waiting && !exempt && core::ascii_lower(core::ascii_trim(task)) != "professional_note";
}

std::string_view stream_wait_kind_name(StreamWaitKind kind) {
  static constexpr auto kTexts =
      core::make_enum_texts<StreamWaitKind>("StreamWaitKind", "total", "first_chunk", "stall");
  return kTexts.text(kind);
}

std::pair<core::Clock::duration, StreamWaitKind> next_llm_stream_timeout(
    core::Clock::time_point now, core::Clock::time_point total_deadline,
    core::Clock::time_point first_chunk_deadline, std::optional<core::Clock::time_point> first_chunk_at,
    std::optional<core::Clock::time_point> last_chunk_at,
    std::optional<core::Clock::duration> stall_timeout) {
  auto remaining_total = until(now, total_deadline);
  if (!first_chunk_at) {
    auto remaining_first = until(now, first_chunk_deadline);
    if (remaining_first <= remaining_total) return {remaining_first, StreamWaitKind::FirstChunk};
    return {remaining_total, StreamWaitKind::Total};
  }
  if (!stall_timeout) return {remaining_total, StreamWaitKind::Total};
  auto stall_deadline = last_chunk_at.value_or(*first_chunk_at) + *stall_timeout;
  return {until(now, stall_deadline), StreamWaitKind::Stall};
}

std::size_t count_words(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

LlmTimingSummary summarize_llm_timing(std::string_view output, core::Clock::duration total,
                                      core::Clock::duration stream, std::optional<core::Clock::duration> ttfb,
                                      std::size_t in_words, std::size_t in_chars, std::size_t streamed_words,
                                      std::size_t streamed_chars) {
  LlmTimingSummary s;
  if (ttfb) s.ttfb_ms = ms_of(*ttfb);
  s.total_ms = ms_of(total);
  s.stream_ms = ms_of(stream);
  s.out_words = count_words(output);
  s.out_chars = core::utf8_length(output);
  s.est_tokens = static_cast<std::uint64_t>(std::ceil(static_cast<double>(s.out_chars) * 0.25));
  double stream_s = seconds_of(stream);
  if (stream_s > 0) {
    s.wps = static_cast<double>(s.out_words) / stream_s;
    s.out_chars_per_sec = static_cast<double>(s.out_chars) / stream_s;
    s.tokps = static_cast<double>(s.est_tokens) / stream_s;
  }
  if (s.out_words > 0)
    s.avg_ms_per_word_out = static_cast<double>(s.total_ms) / static_cast<double>(s.out_words);
  s.in_words = in_words;
  s.in_chars = in_chars;
  s.streamed_words = streamed_words;
  s.streamed_chars = streamed_chars;
  double total_s = seconds_of(total);
  if (total_s > 0) {
    s.in_words_per_sec = static_cast<double>(in_words) / total_s;
    s.in_chars_per_sec = static_cast<double>(in_chars) / total_s;
  }
  if (in_words > 0) s.ms_per_in_word = static_cast<double>(s.total_ms) / static_cast<double>(in_words);
  if (in_chars > 0) s.ms_per_in_char = static_cast<double>(s.total_ms) / static_cast<double>(in_chars);
  return s;
}

std::string format_llm_timing(std::string_view label, const LlmTimingSummary& s) {
  std::string ttfb = s.ttfb_ms ? fmt::format("Some({})", *s.ttfb_ms) : std::string("None");
  return fmt::format(
      "LLM timing ({}): total_ms={} ttfb_ms={} stream_ms={} in_words={} in_chars={} ms_per_in_word={} "
      "in_chars_per_sec={} out_words={} out_chars={} est_tokens={} wps={} tokps={} avg_ms_per_word_out={} "
      "streamed_words={} streamed_chars={}",
      label, s.total_ms, ttfb, s.stream_ms, s.in_words, s.in_chars, s.ms_per_in_word, s.in_chars_per_sec,
      s.out_words, s.out_chars, s.est_tokens, s.wps, s.tokps, s.avg_ms_per_word_out, s.streamed_words,
      s.streamed_chars);
}

void log_llm_timing(std::string_view label, const LlmTimingSummary& summary) {
  logger()->info("{}", format_llm_timing(label, summary));
}

std::expected<void, LlmCommandError> apply_local_llm_route_model(tivro::llm::SidecarLlmOrchestrator& facade,
                                                                 const std::optional<std::string>& model_id) {
  if (model_id) {
    auto draft = draft_model_for_target_model(*model_id, std::nullopt);
    if (auto r = facade.select_model_with_draft(*model_id, draft); !r) {
      return core::fail(LlmCommandErrorKind::ModelSwitch,
                        "Failed to apply LLM route model '" + *model_id + "': " + r.error());
    }
    return {};
  }
  if (auto r = facade.llama().configure_speculative_draft(std::nullopt); !r) {
    return core::fail(LlmCommandErrorKind::ModelSwitch,
                      "Failed to configure speculative draft: " + r.error());
  }
  return {};
}

LocalRequestCleanup::LocalRequestCleanup(tivro::llm::FacadeSlot& facade, core::Runtime& runtime,
                                         CancelFlag cancel, std::shared_ptr<void> held)
    : facade_(facade), runtime_(runtime), cancel_(std::move(cancel)), held_(std::move(held)) {}

LocalRequestCleanup::~LocalRequestCleanup() {
  if (cancel_) cancel_->store(true);
  if (!counted_->exchange(false)) return;
  runtime_.spawn(
      [facade = facade_, held = std::move(held_)]() mutable {
        {
          auto locked = facade.lock();
          if (locked) locked->end_request();
        }
        held.reset();
      },
      "llm-end-request");
}

}  // namespace tivro::commands::llm
