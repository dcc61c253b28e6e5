#pragma once
// How the clean-up server process is started: its launch configuration with defaults, the
// diagnostic TIVRO_LLM_* overrides read at each start, and the key/value cache precision chosen from
// the machine's memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tivro::llm {

struct ServerConfig {
  std::filesystem::path executable_path = "./llama.cpp/build/bin/tivro-llm";
  std::filesystem::path model_path;
  std::string host = "127.0.0.1";
  std::uint16_t port = 10001;
  std::uint32_t ctx_size = 32768;
  std::uint32_t batch_size = 1024;
  std::uint32_t max_tokens = 32768;
  std::uint8_t threads = 1;
  std::string cache_type_k = "q8_0";
  std::string cache_type_v = "q8_0";
  std::optional<std::filesystem::path> draft_model_path;
  std::optional<std::uint32_t> draft_max;
  std::optional<std::uint32_t> draft_min;
  std::optional<float> draft_p_min;
  std::optional<std::uint32_t> ubatch_size;
  std::optional<std::uint32_t> cache_reuse;
  std::optional<std::string> api_key;
  float temperature = 0.7f;
  float top_p = 0.8f;
  std::uint32_t top_k = 40;
  float min_p = 0.0f;
  float presence_penalty = 0.0f;
  float repeat_penalty = 1.05f;
  bool no_context_shift = false;
  std::optional<std::int64_t> seed;

  // The defaults; `threads` is the logical processor count, saturated at 255 (it is stored in 8 bits).
  static ServerConfig defaults();
};

// The logical processor count in 8 bits: saturates at 255 rather than wrapping.
std::uint8_t threads_from_cpu_count(unsigned count);

struct ServerRuntimeOverrides {
  std::optional<std::uint32_t> batch;
  std::optional<std::uint32_t> ubatch;
  std::optional<std::uint32_t> threads;
  std::optional<std::uint32_t> threads_batch;
  std::optional<bool> flash_attn;
  std::optional<std::string> cache_k;
  std::optional<std::string> cache_v;
  std::optional<std::uint32_t> cache_reuse;
  std::optional<bool> cont_batching;
  std::optional<std::string> draft_model;
  std::optional<std::uint32_t> draft_max;
  std::optional<std::uint32_t> draft_min;
  std::optional<float> draft_p_min;
  std::optional<float> temp;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<float> min_p;

  static ServerRuntimeOverrides from_env();
  bool has_any() const;
  std::vector<std::string> describe() const;
};

// Shortest decimal form of a float as the command line carries it (0.7 -> "0.7", 0 -> "0").
std::string format_float(float value);

// The platform's virtual-memory figures in bytes.
struct VmStats {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;
};
using VmStatsReader = std::function<std::optional<VmStats>()>;

// Reads /proc/meminfo (total, available; used = total - available).
std::optional<VmStats> read_system_vm_stats();

struct KvCacheDecision {
  std::string cache_type;  // "q8_0" or "f16"
  std::string reason;      // no_memory_metrics, total_ram_below_threshold, ...
  bool metrics_usable = false;
  std::uint64_t total_mb = 0;
  std::uint64_t available_mb = 0;
  std::uint64_t used_percent = 0;
};

KvCacheDecision decide_kv_cache(const std::optional<VmStats>& stats);

// Sets both cache types from a fresh memory reading and logs the decision.
void apply_adaptive_kv_cache(ServerConfig& config, const VmStatsReader& reader = read_system_vm_stats);

}  // namespace tivro::llm
