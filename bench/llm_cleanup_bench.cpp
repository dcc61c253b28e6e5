// The program's own overhead around one local clean-up (request assembly, context sizing, prompt
// rendering, stream parsing, output clean-up) against the stand-in server's time for the same
// clean-up. The server is found where the program looks for it (resources/bin beside the build).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/commands/llm/request_assembly.h"
#include "app/commands/llm/rewrite_modes.h"
#include "app/llm/context_sizing.h"
#include "app/llm/http_engine.h"
#include "app/llm/sidecar_orchestrator.h"

namespace {

using namespace tivro;

const std::string kDictation =
    "so um I wanted to let you know that the meeting tomorrow is moved to three o'clock and we should bring "
    "the "
    "quarterly numbers along with the draft of the proposal for the new client";

std::string canned_sse(const std::string& reply) {
  std::string body;
  std::string word;
  for (char c : reply + " ") {
    word += c;
    if (c == ' ') {
      body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + word + "\"}}]}\n\n";
      word.clear();
    }
  }
  return body + "data: [DONE]\n\n";
}

double own_overhead_us(const std::string& sse) {
  auto t0 = std::chrono::steady_clock::now();
  commands::llm::AssemblyServices services;
  commands::llm::RequestContext ctx;
  ctx.destination = "chat";
  auto request = commands::llm::build_rewrite_request_from_resolved_language(services, kDictation, "clean",
                                                                             "en", ctx, false, false, {});
  benchmark::DoNotOptimize(llm::required_context_for_request(*request));
  benchmark::DoNotOptimize(llm::build_chat_messages(*request));
  llm::SseChatParser parser;
  std::string out;
  parser.feed(sse, [&](llm::StreamEvent e) {
    out += e.text;
    return true;
  });
  auto final_text = commands::llm::finalize_local_rewrite_output(
      "clean", commands::llm::strip_llm_wrapper_tags(commands::llm::strip_control_header_block(out)), false,
      false);
  benchmark::DoNotOptimize(final_text);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CleanupOwnOverhead(benchmark::State& state) {
  auto sse = canned_sse(kDictation);
  for (auto _ : state) benchmark::DoNotOptimize(own_overhead_us(sse));
}
BENCHMARK(BM_CleanupOwnOverhead);

void BM_CleanupOverheadVersusServer(benchmark::State& state) {
  auto models = std::filesystem::temp_directory_path() / "tivro-bench-llm-models";
  std::filesystem::create_directories(models);
  std::ofstream(models / "qwen3-4b-instruct-2507-q4_k_m.gguf") << "gguf";
  core::Runtime runtime;
  llm::OrchestratorDeps deps;
  deps.runtime = &runtime;
  llm::LlamaCppSidecarOrchestrator o(models, deps);
  if (!o.start()) {
    state.SkipWithError("stand-in server not found beside the build");
    return;
  }
  auto sse = canned_sse(kDictation);
  double own = 0, server = 0;
  for (auto _ : state) {
    own += own_overhead_us(sse);
    llm::LlmRequest r;
    r.text = kDictation;
    auto t0 = std::chrono::steady_clock::now();
    auto rx = o.rewrite_text_inner(r, std::make_shared<std::atomic<bool>>(false), nullptr, false);
    while (rx && rx->recv()) {
    }
    server += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["own_us"] = benchmark::Counter(own, benchmark::Counter::kAvgIterations);
  state.counters["server_us"] = benchmark::Counter(server, benchmark::Counter::kAvgIterations);
  state.counters["own_to_server_ratio"] = server > 0 ? own / server : 0;
  std::filesystem::remove_all(models);
}
BENCHMARK(BM_CleanupOverheadVersusServer)->Iterations(50);

}  // namespace
