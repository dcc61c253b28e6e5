#include <benchmark/benchmark.h>

#include "core/channel.h"
#include "core/runtime.h"

namespace {

using tivro::core::Channel;
using tivro::core::Runtime;

void BM_SpawnAndWait(benchmark::State& state) {
  Runtime rt;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rt.spawn([] { return 1; }).wait());
  }
}
BENCHMARK(BM_SpawnAndWait);

// A value sent to a task and answered back through a second channel.
void BM_ChannelRoundTrip(benchmark::State& state) {
  Runtime rt;
  Channel<int> requests;
  Channel<int> replies;
  auto echo = rt.spawn([&] {
    while (auto v = requests.recv()) replies.send(*v + 1);
  });
  int i = 0;
  for (auto _ : state) {
    requests.send(i);
    benchmark::DoNotOptimize(i = *replies.recv());
  }
  requests.close();
  // Only the echo task's end matters here; it cannot fail.
  static_cast<void>(echo.wait());
}
BENCHMARK(BM_ChannelRoundTrip);

}  // namespace
