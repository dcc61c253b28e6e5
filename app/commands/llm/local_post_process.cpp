#include "app/commands/llm/local_post_process.h"

#include "app/llm/context_sizing.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::commands::llm {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::llm");

LlmPostProcessResult keep_source(const std::string& text, std::optional<std::string> model_id,
                                 std::string code) {
  LlmPostProcessResult r;
  r.final_text = strip_control_header_block(text);
  r.model_id = std::move(model_id);
  r.failure_code = std::move(code);
  r.local_failure_fallback = true;
  return r;
}

}  // namespace

LlmPostProcessResult run_local_post_processing(LocalRunServices& s, const std::string& text,
                                               const RunInputs& inputs, const CancelFlag& cancel) {
  core::Clock& clock = *s.clock;
  auto started = clock.now();
  AssemblyServices empty_assembly;
  auto request = build_rewrite_request_from_resolved_language(
      s.assembly != nullptr ? *s.assembly : empty_assembly, text, inputs.mode_name, inputs.language,
      inputs.context, false, inputs.rich_text_allowed, {});
  if (!request) return LlmPostProcessResult{text};
  auto memory = s.memory();
  auto routed = resolve_local_llm_route_for_request(*s.route, memory, request->mode, core::utf8_length(text));
  log_local_llm_route(*s.route, "post_process_request", memory, routed.route);
  request->model_id = routed.route.model_id;

  std::optional<tivro::llm::StreamReceiver> receiver;
  std::optional<LocalRequestCleanup> cleanup;
  {
    auto facade = s.facade->lock();
    if (!facade) return keep_source(text, routed.route.model_id, "local_llm_unavailable");
    if (routed.route.model_id) {
      if (auto applied = apply_local_llm_route_model(*facade.get(), routed.route.model_id); !applied) {
        logger()->warn("{}", applied.error().message);
      }
    }
    if (auto admitted = facade->begin_request(); !admitted) {
      return keep_source(text, routed.route.model_id, "local_llm_busy");
    }
    cleanup.emplace(*s.facade, *s.runtime, cancel, nullptr);
    std::uint32_t required = tivro::llm::required_context_for_request(*request);
    if (auto grown = facade->ensure_context_capacity(required); !grown) {
      logger()->warn("Local context resize failed: {}", grown.error().display());
      return local_context_resize_failure_result(
          text, routed.route.model_id.value_or(facade->active_model_id().value_or("")));
    }
    auto rx = facade->llama().rewrite_text_inner(*request, cancel, nullptr, false);
    if (!rx) return keep_source(text, routed.route.model_id, rx.error());
    receiver.emplace(std::move(*rx));
  }

  // Read the stream under its time limits, checking the run's cancel flag as it goes.
  auto total_deadline = clock.now() + inputs.total_limit;
  auto first_deadline = clock.now() + inputs.first_chunk_limit;
  std::optional<core::Clock::time_point> first_at, last_at;
  std::optional<core::Clock::duration> stall;
  if (inputs.stall_limit) stall = *inputs.stall_limit;
  std::string output;
  std::size_t streamed_chunks = 0;
  bool done = false;
  while (!done) {
    if (cancel->load()) return cancelled_llm_post_process_result(text);
    auto [wait, kind] =
        next_llm_stream_timeout(clock.now(), total_deadline, first_deadline, first_at, last_at, stall);
    if (wait <= core::Clock::duration::zero()) {
      logger()->warn("LLM stream timed out waiting for {}", stream_wait_kind_name(kind));
      cancel->store(true);
      return keep_source(text, routed.route.model_id, "request_timeout");
    }
    auto slice = std::min<core::Clock::duration>(wait, std::chrono::milliseconds(50));
    auto event = receiver->recv_for(clock, slice);
    if (!event) {
      if (event.error() == core::RecvError::TimedOut) continue;
      // The stream ended without its completion signal: treat it as a failure, never as a result.
      return keep_source(text, routed.route.model_id, "runtime_error");
    }
    switch (event->kind) {
      case tivro::llm::StreamEvent::Kind::Chunk:
        if (!first_at) first_at = clock.now();
        last_at = clock.now();
        output += event->text;
        ++streamed_chunks;
        break;
      case tivro::llm::StreamEvent::Kind::Done:
        done = true;
        break;
      case tivro::llm::StreamEvent::Kind::Error:
        logger()->warn("Local clean-up failed: {}", event->text);
        return keep_source(text, routed.route.model_id, "runtime_error");
      default:
        break;
    }
  }
  std::string final_text = finalize_local_rewrite_output(
      inputs.mode_name, strip_llm_wrapper_tags(strip_control_header_block(output)), false, false);
  auto finished = clock.now();
  auto summary = summarize_llm_timing(
      final_text, finished - started, first_at ? finished - *first_at : finished - finished,
      first_at ? std::optional(*first_at - started) : std::nullopt, count_words(text),
      core::utf8_length(text), count_words(output), core::utf8_length(output));
  log_llm_timing("local", summary);
  if (routed.record_sample) {
    std::optional<CalibrationIdentity> id;
    if (routed.calibration_run) id = routed.calibration_run->identity;
    (s.route->guard != nullptr ? *s.route->guard : speed_guard())
        .record_local_llm_speed_sample(routed.route.tier, summary.total_ms, core::utf8_length(text),
                                       request->mode, routed.startup_sample, true, id);
  }
  (void)streamed_chunks;
  LlmPostProcessResult result;
  result.final_text = final_text.empty() ? text : final_text;
  result.model_id = routed.route.model_id;
  result.route_tier = std::string(tier_log_name(routed.route.tier));
  result.total_ms = summary.total_ms;
  return result;
}

InnerRun local_inner_run(LocalRunServices& services) {
  return [&services](const std::string& text, const RunInputs& inputs, CancelFlag cancel) {
    return run_local_post_processing(services, text, inputs, cancel);
  };
}

}  // namespace tivro::commands::llm
