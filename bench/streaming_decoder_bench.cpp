// Feed path of the streaming decoder: how many 100 ms capture chunks per second the recording
// buffer and the 18 s preview window sustain, with and without a preview copy every 10 chunks.
#include <benchmark/benchmark.h>

#include "app/asr/streaming.h"
#include "tests/support/scripted_engine.h"

namespace {

// Starting and pushing to a fresh decoder cannot fail; the benchmark measures only their cost.
void BM_PushChunks(benchmark::State& state) {
  const bool with_snapshots = state.range(0) != 0;
  std::vector<float> chunk(1600, 0.05f);
  for (auto _ : state) {
    state.PauseTiming();
    tivro::asr::AsrStreamingDecoder decoder(std::make_unique<tivro::testing::ScriptedEngine>(),
                                            tivro::asr::dictation_decoder_config());
    static_cast<void>(decoder.start_recording());
    state.ResumeTiming();
    for (int i = 0; i < 600; ++i) {  // one minute of audio
      static_cast<void>(decoder.push_audio_chunk(chunk));
      if (with_snapshots && i % 10 == 0) benchmark::DoNotOptimize(decoder.snapshot_window_copy());
    }
  }
  state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_PushChunks)->Arg(0)->Arg(1);

}  // namespace

namespace {

// A recording past its length limit: every chunk drops the oldest samples.
void BM_PushChunksPastTheLimit(benchmark::State& state) {
  std::vector<float> chunk(1600, 0.05f);
  for (auto _ : state) {
    state.PauseTiming();
    tivro::asr::AsrStreamingDecoder decoder(std::make_unique<tivro::testing::ScriptedEngine>(),
                                            tivro::asr::dictation_decoder_config());
    decoder.update_max_duration(static_cast<std::uint32_t>(state.range(0)));
    static_cast<void>(decoder.start_recording());
    for (int i = 0; i < state.range(0) * 10; ++i) static_cast<void>(decoder.push_audio_chunk(chunk));
    state.ResumeTiming();
    for (int i = 0; i < 600; ++i) static_cast<void>(decoder.push_audio_chunk(chunk));
  }
  state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_PushChunksPastTheLimit)->Arg(60)->Arg(600);

}  // namespace
