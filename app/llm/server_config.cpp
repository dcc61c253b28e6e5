#include "app/llm/server_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/llm/env_values.h"
#include "core/log.h"

namespace tivro::llm {

namespace {
TIVRO_DEFINE_LOGGER("tivro::llm::server_manager");
}  // namespace

std::uint8_t threads_from_cpu_count(unsigned count) {
  return static_cast<std::uint8_t>(std::min(count, 255u));
}

ServerConfig ServerConfig::defaults() {
  ServerConfig c;
  c.threads = threads_from_cpu_count(std::thread::hardware_concurrency());
  return c;
}

std::string format_float(float value) {
  return fmt::format("{}", value);
}

ServerRuntimeOverrides ServerRuntimeOverrides::from_env() {
  ServerRuntimeOverrides o;
  auto nonzero = [](std::optional<std::uint32_t> v) { return v && *v == 0 ? std::nullopt : v; };
  o.batch = nonzero(env::u32("TIVRO_LLM_BATCH"));
  o.ubatch = nonzero(env::u32("TIVRO_LLM_UBATCH"));
  o.threads = nonzero(env::u32("TIVRO_LLM_THREADS"));
  o.threads_batch = nonzero(env::u32("TIVRO_LLM_THREADS_BATCH"));
  o.flash_attn = env::flag("TIVRO_LLM_FLASH_ATTN");
  o.cache_k = env::text("TIVRO_LLM_CACHE_K");
  o.cache_v = env::text("TIVRO_LLM_CACHE_V");
  o.cache_reuse = env::u32("TIVRO_LLM_CACHE_REUSE");
  o.cont_batching = env::flag("TIVRO_LLM_CONT_BATCHING");
  o.draft_model = env::text("TIVRO_LLM_DRAFT_MODEL");
  o.draft_max = env::u32("TIVRO_LLM_DRAFT_MAX");
  o.draft_min = env::u32("TIVRO_LLM_DRAFT_MIN");
  o.draft_p_min = env::f32("TIVRO_LLM_DRAFT_P_MIN");
  o.temp = env::f32("TIVRO_LLM_TEMP");
  o.top_p = env::f32("TIVRO_LLM_TOP_P");
  o.top_k = env::u32("TIVRO_LLM_TOP_K");
  o.min_p = env::f32("TIVRO_LLM_MIN_P");
  return o;
}

bool ServerRuntimeOverrides::has_any() const {
  return !describe().empty();
}

std::vector<std::string> ServerRuntimeOverrides::describe() const {
  std::vector<std::string> out;
  auto u = [&](const char* key, const std::optional<std::uint32_t>& v) {
    if (v) out.push_back(fmt::format("{}={}", key, *v));
  };
  auto f = [&](const char* key, const std::optional<float>& v) {
    if (v) out.push_back(fmt::format("{}={}", key, format_float(*v)));
  };
  auto b = [&](const char* key, const std::optional<bool>& v) {
    if (v) out.push_back(fmt::format("{}={}", key, *v ? "true" : "false"));
  };
  auto t = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out.push_back(fmt::format("{}={}", key, *v));
  };
  u("batch", batch);
  u("ubatch", ubatch);
  u("threads", threads);
  u("threads_batch", threads_batch);
  b("flash_attn", flash_attn);
  t("cache_k", cache_k);
  t("cache_v", cache_v);
  u("cache_reuse", cache_reuse);
  b("cont_batching", cont_batching);
  t("draft_model", draft_model);
  u("draft_max", draft_max);
  u("draft_min", draft_min);
  f("draft_p_min", draft_p_min);
  f("temp", temp);
  f("top_p", top_p);
  u("top_k", top_k);
  f("min_p", min_p);
  return out;
}

std::optional<VmStats> read_system_vm_stats() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::uint64_t total_kb = 0, available_kb = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    std::uint64_t value = 0;
    ls >> key >> value;
    if (key == "MemTotal:") total_kb = value;
    if (key == "MemAvailable:") available_kb = value;
  }
  if (total_kb == 0) return std::nullopt;
  VmStats s;
  s.total_bytes = total_kb * 1024;
  s.available_bytes = available_kb * 1024;
  s.used_bytes = s.total_bytes > s.available_bytes ? s.total_bytes - s.available_bytes : 0;
  return s;
}

KvCacheDecision decide_kv_cache(const std::optional<VmStats>& stats) {
  constexpr std::uint64_t kMiB = 1'048'576;
  constexpr std::uint64_t kTotalThreshold = 25'769'803'776ULL;  // 24 GiB
  KvCacheDecision d;
  if (stats) {
    d.total_mb = stats->total_bytes / kMiB;
    std::uint64_t used_mb = stats->used_bytes / kMiB;
    std::uint64_t available_mb = stats->available_bytes / kMiB;
    if (stats->used_bytes >= kMiB && used_mb <= d.total_mb) {
      available_mb = std::max(available_mb, d.total_mb - used_mb);
    }
    d.available_mb = std::min(available_mb, d.total_mb);
    d.metrics_usable = stats->total_bytes >= kMiB && d.available_mb >= 1;
    if (d.metrics_usable) d.used_percent = (d.total_mb - d.available_mb) * 100 / d.total_mb;
  }
  if (!d.metrics_usable) {
    d.cache_type = "q8_0";
    d.reason = "no_memory_metrics";
  } else if (stats->total_bytes < kTotalThreshold) {
    d.cache_type = "q8_0";
    d.reason = "total_ram_below_threshold";
  } else if (d.available_mb < 6144) {
    d.cache_type = "q8_0";
    d.reason = "available_ram_below_threshold";
  } else {
    d.cache_type = "f16";
    d.reason = "sufficient_headroom";
  }
  return d;
}

void apply_adaptive_kv_cache(ServerConfig& config, const VmStatsReader& reader) {
  KvCacheDecision d = decide_kv_cache(reader ? reader() : std::nullopt);
  bool changed = config.cache_type_k != d.cache_type || config.cache_type_v != d.cache_type;
  config.cache_type_k = d.cache_type;
  config.cache_type_v = d.cache_type;
  std::string body = d.cache_type + " (reason=" + d.reason;
  if (d.metrics_usable) {
    body += fmt::format(", total_mb={}, available_mb={}, used_percent={}", d.total_mb, d.available_mb,
                        d.used_percent);
  }
  body += ")";
  if (changed) {
    logger()->info("LLM KV cache policy: {}", body);
  } else {
    logger()->debug("LLM KV cache policy unchanged: {}", body);
  }
}

}  // namespace tivro::llm
