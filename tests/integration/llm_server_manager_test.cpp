#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "app/llm/server_manager.h"
#include "tests/integration/llm_fake_server.h"

namespace tivro::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeScenario;
using testing::TempDir;

class ServerManagerTest : public ::testing::Test {
 protected:
  ServerConfig config() {
    ServerConfig c = ServerConfig::defaults();
    c.executable_path = testing::fake_llama_server_path();
    c.model_path = dir / "qwen3-4b-instruct-2507-q4_k_m.gguf";
    c.port = testing::free_loopback_port();
    c.ctx_size = 4096;
    c.api_key = "k3y-for-this-run";
    testing::write_model_file(c.model_path);
    return c;
  }
  ServerManagerOptions fast() {
    ServerManagerOptions o;
    o.start_ready_timeout = 10s;
    o.probe_interval = 20ms;
    return o;
  }
  TempDir dir;
};

TEST_F(ServerManagerTest, StartsProbesRestartsOnNewContextStopsAndLeavesNothingBehind) {
  auto record = dir / "record.jsonl";
  FakeScenario scenario(dir, {{"record_path", record.string()}, {"health_fail_count", 3}});
  ServerManager manager(config(), core::system_clock(), http_health_probe, fast());
  ASSERT_TRUE(manager.start()) << "start failed";
  EXPECT_TRUE(manager.is_running());
  EXPECT_EQ(manager.cache_generation(), 1u);
  pid_t first = *manager.pid();

  // The key reaches the child only in its environment.
  auto runs = testing::read_json_lines(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0]["has_api_key_env"].get<bool>());
  for (const auto& a : runs[0]["argv"])
    EXPECT_EQ(a.get<std::string>().find("k3y-for-this-run"), std::string::npos);

  // Sampling changes are stored without a restart; a new context restarts.
  ServerConfig next = manager.config();
  next.temperature = 0.3f;
  ASSERT_TRUE(manager.update_config(next));
  EXPECT_EQ(*manager.pid(), first);
  next.ctx_size = 8192;
  ASSERT_TRUE(manager.update_config(next));
  EXPECT_NE(*manager.pid(), first);
  EXPECT_TRUE(testing::process_gone(first));
  EXPECT_EQ(manager.cache_generation(), 3u);  // start, stop, start
  runs = testing::read_json_lines(record);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["ctx"].get<int>(), 8192);

  pid_t second = *manager.pid();
  ASSERT_TRUE(manager.stop());
  EXPECT_FALSE(manager.is_running());
  EXPECT_TRUE(testing::process_gone(second));
  EXPECT_EQ(manager.cache_generation(), 4u);
  ASSERT_TRUE(manager.stop());  // a second stop changes nothing
  EXPECT_EQ(manager.cache_generation(), 4u);
}

TEST_F(ServerManagerTest, DestroyingTheManagerKillsTheServer) {
  FakeScenario scenario(dir, json::object());
  pid_t pid = 0;
  {
    ServerManager manager(config(), core::system_clock(), http_health_probe, fast());
    ASSERT_TRUE(manager.start());
    pid = *manager.pid();
  }
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(ServerManagerTest, AServerThatExitsWhileLoadingFailsTheStart) {
  FakeScenario scenario(dir, {{"exit_before_listen", 7}});
  ServerManager manager(config(), core::system_clock(), http_health_probe, fast());
  auto r = manager.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServerErrorKind::Exited);
  EXPECT_EQ(r.error().message, "Server process exited before becoming ready; check sidecar logs");
  EXPECT_FALSE(manager.is_running());
  EXPECT_EQ(manager.cache_generation(), 2u);  // start, teardown
}

TEST_F(ServerManagerTest, ReadinessTimesOutWithTheLimitInTheMessage) {
  FakeScenario scenario(dir, {{"health_fail_count", 1000000}});
  auto o = fast();
  o.start_ready_timeout = 300ms;
  ServerManager manager(config(), core::system_clock(), http_health_probe, o);
  auto r = manager.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServerErrorKind::NotReady);
  EXPECT_EQ(r.error().message, "Server did not become ready within 0.3s");
  EXPECT_FALSE(manager.has_process());
}

TEST_F(ServerManagerTest, MissingExecutableAndModelAreReportedWithoutSpawning) {
  FakeScenario scenario(dir, json::object());
  ServerConfig c = config();
  c.executable_path = dir / "nowhere" / "tivro-llm";
  ServerManager missing_exe(c, core::system_clock(), http_health_probe, fast());
  auto r = missing_exe.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServerErrorKind::BinaryMissing);
  EXPECT_TRUE(r.error().message.starts_with("Tivro LLM sidecar binary not found at: "));

  // A relative executable path never falls back to a program in the current folder.
  c.executable_path = "tivro-llm-missing";
  ServerManager relative(c, core::system_clock(), http_health_probe, fast());
  ASSERT_FALSE(relative.start());

  ServerConfig m = config();
  m.model_path = dir / "absent.gguf";
  ServerManager missing_model(m, core::system_clock(), http_health_probe, fast());
  r = missing_model.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServerErrorKind::ModelMissing);
  EXPECT_TRUE(r.error().message.starts_with("Model not found at: "));
  EXPECT_EQ(missing_model.cache_generation(), 0u);
}

TEST_F(ServerManagerTest, AnotherProgramAnsweringOnThePortDoesNotCountAsReady) {
  // Our child dies at once; a 2xx from whoever else holds the port must not count as readiness.
  FakeScenario scenario(dir, {{"exit_before_listen", 1}});
  ServerManager* self = nullptr;
  auto answers_ok_after_child_exit = [&](const std::string&, std::uint16_t, const std::optional<std::string>&,
                                         std::chrono::milliseconds) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(*self->pid()), &info, WEXITED | WNOWAIT);
    for (int i = 0; i < 100000 && self->is_process_alive(); ++i) std::this_thread::yield();
    return HealthProbeResult{HealthProbeResult::Kind::Status, 200, {}};
  };
  ServerManager manager(config(), core::system_clock(), answers_ok_after_child_exit, fast());
  self = &manager;
  auto r = manager.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ServerErrorKind::Exited);
  EXPECT_EQ(r.error().message, "Server process exited before becoming ready; check sidecar logs");
}

}  // namespace
}  // namespace tivro::llm

#include "app/llm/server_pid_file.h"

namespace tivro::llm {
namespace {

TEST_F(ServerManagerTest, AServerLeftByAnEarlierRunIsStoppedThroughItsPidFileOnly) {
  FakeScenario scenario(dir, json::object());
  auto pid_file = dir / "data" / std::string(kServerPidFileName);
  auto c = config();
  // A server whose owner went away without stopping it (its handle here stands in for the init
  // process that would reap it).
  auto orphan = ChildProcess::spawn({c.executable_path, {"-m", c.model_path.string(), "--port", "0"}, {}});
  ASSERT_TRUE(orphan);
  pid_t pid = (*orphan)->pid();
  ASSERT_TRUE(write_server_pid_file(pid_file, pid));

  // A record whose start time does not match names some other process: left alone.
  auto record = *read_server_pid_file(pid_file);
  std::ofstream(pid_file) << json{{"pid", pid}, {"executable", record.executable}, {"start_ticks", 1}}.dump();
  EXPECT_FALSE(stop_orphaned_server(pid_file));
  EXPECT_FALSE((*orphan)->exited());

  ASSERT_TRUE(write_server_pid_file(pid_file, pid));
  EXPECT_EQ(stop_orphaned_server(pid_file), pid);
  EXPECT_TRUE((*orphan)->wait_until(core::system_clock(), core::system_clock().now() + 5s));
  EXPECT_FALSE(std::filesystem::exists(pid_file));

  // A managed server records itself while it runs and removes the record when stopped.
  auto o = fast();
  o.pid_file = pid_file;
  ServerManager manager(config(), core::system_clock(), http_health_probe, o);
  ASSERT_TRUE(manager.start());
  EXPECT_EQ(read_server_pid_file(pid_file)->pid, *manager.pid());
  ASSERT_TRUE(manager.stop());
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

}  // namespace
}  // namespace tivro::llm
