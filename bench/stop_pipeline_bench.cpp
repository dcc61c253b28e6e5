// The stop pipeline's own overhead: everything but recognition and clean-up, measured with stand-in
// engines that answer at once on a simulated desktop.

#include <benchmark/benchmark.h>

#include "app/commands/recording/stop.h"
#include "app/commands/recording/stop/delivery.h"
#include "core/log.h"
#include "core/sim_clock.h"
#include "tests/support/stop_doubles.h"

namespace {

using namespace tivro::commands::recording;

void quiet_logs() {
  tivro::core::log::get("tivro::commands::recording::stop")->set_level(spdlog::level::off);
}

void BM_StopPipelineOverhead(benchmark::State& state) {
  quiet_logs();
  tivro::core::SimClock clock;
  tivro::core::Runtime runtime{clock};
  stop_doubles::FakeStopEnvironment env;
  env.samples.assign(static_cast<std::size_t>(16000 * state.range(0)), 0.2f);
  env.inputs.asr_model_id = "parakeet-tdt-0.6b-v2-coreml";
  env.inputs.selected_languages = {"en"};
  env.inputs.llm_enabled = true;
  stop_doubles::FixedDecoder decoder{"please send the quarterly report to the whole team before friday"};
  StopDeps deps;
  deps.env = &env;
  deps.decoder = &decoder;
  deps.cleanup_engine = std::make_shared<stop_doubles::UppercaseCleanup>();
  deps.rescue_sink = std::make_shared<stop_doubles::CountingRescueSink>();
  deps.runtime = &runtime;
  for (auto _ : state) {
    auto result = stop_recording_pipeline(deps, tivro::ToggleTriggerMode::HandsFree);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_StopPipelineOverhead)->Arg(5)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_DeliveryRenderingSemantic(benchmark::State& state) {
  quiet_logs();
  tivro::commands::recording::LlmPostProcessResult r;
  r.text =
      "<p>Hi <strong>team</strong>, the report is ready.</p><ul><li>Read it</li><li>Reply by "
      "Friday</li></ul>";
  r.llm_applied = r.llm_attempted = r.semantic_output = true;
  DeliveryInputs in;
  in.result = r;
  in.transcript = "hi team the report is ready read it reply by friday";
  in.mode = "email";
  in.use_cloud_llm_for_cleanup = true;
  in.destination_delivery_mode = "rich";
  for (auto _ : state) benchmark::DoNotOptimize(prepare_delivery(in, {}));
}
BENCHMARK(BM_DeliveryRenderingSemantic)->Unit(benchmark::kMicrosecond);

}  // namespace
