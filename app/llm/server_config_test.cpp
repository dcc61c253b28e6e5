#include "app/llm/server_config.h"

#include <gtest/gtest.h>

#include "app/llm/server_manager.h"
#include "tests/support/temp_dir.h"

namespace tivro::llm {
namespace {

using testing::ScopedEnv;

TEST(ServerRuntimeOverrides, ParsesEachKindAndRejectsWhatDoesNotFit) {
  struct Case {
    const char* var;
    const char* value;
    std::function<bool(const ServerRuntimeOverrides&)> check;
  };
  std::vector<Case> cases = {
      {"TIVRO_LLM_BATCH", " 512 ", [](auto& o) { return o.batch == 512u; }},
      {"TIVRO_LLM_BATCH", "0", [](auto& o) { return !o.batch; }},
      {"TIVRO_LLM_BATCH", "-5", [](auto& o) { return !o.batch; }},
      {"TIVRO_LLM_CACHE_REUSE", "0", [](auto& o) { return o.cache_reuse == 0u; }},
      {"TIVRO_LLM_TOP_K", "+40", [](auto& o) { return o.top_k == 40u; }},
      {"TIVRO_LLM_TOP_K", "4294967296", [](auto& o) { return !o.top_k; }},
      {"TIVRO_LLM_TEMP", "inf", [](auto& o) { return !o.temp; }},
      {"TIVRO_LLM_TEMP", "NaN", [](auto& o) { return !o.temp; }},
      {"TIVRO_LLM_TEMP", "1e-1", [](auto& o) { return o.temp == 0.1f; }},
      {"TIVRO_LLM_FLASH_ATTN", "ON", [](auto& o) { return o.flash_attn == true; }},
      {"TIVRO_LLM_FLASH_ATTN", "Off", [](auto& o) { return o.flash_attn == false; }},
      {"TIVRO_LLM_FLASH_ATTN", "enabled", [](auto& o) { return !o.flash_attn; }},
      {"TIVRO_LLM_CACHE_K", "   ", [](auto& o) { return !o.cache_k; }},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.var, c.value);
    EXPECT_TRUE(c.check(ServerRuntimeOverrides::from_env())) << c.var << "=" << c.value;
  }
}

TEST(ServerRuntimeOverrides, DescribesPresentFieldsInTableOrder) {
  ScopedEnv temp("TIVRO_LLM_TEMP", "0.2");
  ScopedEnv threads("TIVRO_LLM_THREADS", "6");
  auto o = ServerRuntimeOverrides::from_env();
  EXPECT_TRUE(o.has_any());
  EXPECT_EQ(o.describe(), (std::vector<std::string>{"threads=6", "temp=0.2"}));
}

TEST(ServerConfig, ThreadCountSaturatesInEightBits) {
  EXPECT_EQ(threads_from_cpu_count(0), 0);
  EXPECT_EQ(threads_from_cpu_count(12), 12);
  EXPECT_EQ(threads_from_cpu_count(256), 255);
  EXPECT_EQ(threads_from_cpu_count(300), 255);
}

TEST(KvCachePolicy, ChoosesPrecisionFromMemory) {
  constexpr std::uint64_t MiB = 1'048'576, GiB = 1024 * MiB;
  auto stats = [&](std::uint64_t total, std::uint64_t available) {
    return std::optional<VmStats>(VmStats{total, total - available, available});
  };
  struct Case {
    std::optional<VmStats> s;
    const char* type;
    const char* reason;
  };
  std::vector<Case> cases = {
      {std::nullopt, "q8_0", "no_memory_metrics"},
      {stats(16 * GiB, 10 * GiB), "q8_0", "total_ram_below_threshold"},
      {stats(32 * GiB, 8000 * MiB), "f16", "sufficient_headroom"},
      {stats(32 * GiB, 5000 * MiB), "q8_0", "available_ram_below_threshold"},
      {stats(24 * GiB, 6144 * MiB), "f16", "sufficient_headroom"},
      {stats(24 * GiB, 6143 * MiB), "q8_0", "available_ram_below_threshold"},
  };
  for (const auto& c : cases) {
    auto d = decide_kv_cache(c.s);
    EXPECT_EQ(d.cache_type, c.type);
    EXPECT_EQ(d.reason, c.reason);
  }
  ServerConfig config = ServerConfig::defaults();
  apply_adaptive_kv_cache(config, [&] { return stats(32 * GiB, 8000 * MiB); });
  EXPECT_EQ(config.cache_type_k, "f16");
  EXPECT_EQ(config.cache_type_v, "f16");
}

TEST(ServerCommandLine, CarriesEveryArgumentInOrderAndNeverTheKey) {
  ServerConfig c = ServerConfig::defaults();
  c.model_path = "/m/a.gguf";
  c.port = 4242;
  c.ctx_size = 4096;
  c.threads = 0;
  c.api_key = "SECRETKEY";
  c.seed = -3;
  auto args = ServerManager::build_command_line(c, {}, false);
  std::vector<std::string> expected = {"-m",
                                       "/m/a.gguf",
                                       "--jinja",
                                       "--host",
                                       "127.0.0.1",
                                       "--port",
                                       "4242",
                                       "-c",
                                       "4096",
                                       "-b",
                                       "1024",
                                       "--threads",
                                       "1",
                                       "--threads-batch",
                                       "1",
                                       "--alias",
                                       "tivro-llm",
                                       "--cache-type-k",
                                       "q8_0",
                                       "--cache-type-v",
                                       "q8_0",
                                       "--parallel",
                                       "1",
                                       "--no-webui",
                                       "--temp",
                                       "0.7",
                                       "--top-p",
                                       "0.8",
                                       "--top-k",
                                       "40",
                                       "--min-p",
                                       "0",
                                       "--presence-penalty",
                                       "0",
                                       "--repeat-penalty",
                                       "1.05",
                                       "--seed",
                                       "-3",
                                       "--no-mmproj",
                                       "--no-mmproj-offload",
                                       "--n-gpu-layers",
                                       "999"};
  EXPECT_EQ(args, expected);

  ServerRuntimeOverrides o;
  o.threads = 6;
  o.flash_attn = false;
  o.cont_batching = true;
  o.draft_model = "/m/d.gguf";
  o.draft_max = 8;
  o.temp = 0.2f;
  auto with = ServerManager::build_command_line(c, o, true);
  auto has_seq = [&](std::vector<std::string> seq) {
    return std::search(with.begin(), with.end(), seq.begin(), seq.end()) != with.end();
  };
  EXPECT_TRUE(has_seq({"--threads", "6", "--threads-batch", "6"}));
  EXPECT_TRUE(has_seq({"--parallel", "4", "--kv-unified", "--flash-attn", "off", "--cont-batching"}));
  EXPECT_TRUE(has_seq({"--model-draft", "/m/d.gguf", "--draft-max", "8", "--temp", "0.2"}));
  for (const auto& a : with) EXPECT_EQ(a.find("SECRETKEY"), std::string::npos);
}

TEST(ServerManagerRestartRule, OnlyProcessSettingsRestart) {
  ServerConfig a = ServerConfig::defaults();
  ServerConfig b = a;
  b.temperature = 0.1f;
  b.batch_size = 9;
  b.api_key = "x";
  EXPECT_FALSE(ServerManager::needs_restart(a, b));
  b.ctx_size = 8192;
  EXPECT_TRUE(ServerManager::needs_restart(a, b));
  ServerConfig c = a;
  c.draft_p_min = std::numeric_limits<float>::quiet_NaN();
  ServerConfig d = c;
  EXPECT_TRUE(ServerManager::needs_restart(c, d));
}

TEST(Formatting, SecondsAndQuotedPaths) {
  EXPECT_EQ(format_seconds(std::chrono::seconds(45)), "45s");
  EXPECT_EQ(format_seconds(std::chrono::milliseconds(2500)), "2.5s");
  EXPECT_EQ(quote_path("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
}

}  // namespace
}  // namespace tivro::llm
