// The tivro executable as a real process: the command protocol on its standard streams, a clean exit
// on SIGTERM, and the exit codes of its keychain helper mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/support/temp_dir.h"

namespace {
namespace fs = std::filesystem;

fs::path tivro_binary() {
  // build/tests/tivro_integration_tests -> build/app/tivro
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "tivro";
}

class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& data_home) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      unsetenv("TIVRO_LOG");
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Process() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void write_line(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line of standard output, waiting at most `limit_ms` of real time.
  std::optional<std::string> read_line(int limit_ms = 20000) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, limit_ms) <= 0) return std::nullopt;
      char chunk[4096];
      auto n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

TEST(TivroProcessTest, AnswersCommandsAndExitsCleanlyOnSigterm) {
  tivro::testing::TempDir home;
  Process p({tivro_binary().string()}, home.path());
  p.write_line(R"({"id": 1, "cmd": "no_such_command", "args": {}})");
  auto answer = p.read_line();
  ASSERT_TRUE(answer.has_value());
  auto json = tivro::core::parse_json(*answer);
  ASSERT_TRUE(json.has_value()) << *answer;
  EXPECT_EQ((*json)["id"], 1);
  EXPECT_EQ((*json)["error"]["code"], "unknown_command");

  p.write_line("garbage");
  auto refused = p.read_line();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(tivro::core::parse_json(*refused).value()["error"]["code"], "invalid_request");

  // Still running after bad input.
  p.write_line(R"({"id": 2, "cmd": "again"})");
  ASSERT_TRUE(p.read_line().has_value());

  EXPECT_TRUE(fs::exists(home / "tivro" / "tivro.lock"));
  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(TivroProcessTest, KeychainHelperExitCodes) {
  tivro::testing::TempDir home;
  const auto bin = tivro_binary().string();
  // Usage errors.
  EXPECT_EQ(Process({bin, "--tivro-keychain-helper", "migrate", "com.tivro.auth"}, home.path()).wait_exit(),
            2);
  EXPECT_EQ(Process({bin, "--tivro-keychain-helper", "migrate", "org.other", "a"}, home.path()).wait_exit(),
            2);
  // A well-formed request from a process that is not the program itself is refused.
  EXPECT_EQ(Process({bin, "--tivro-keychain-helper", "delete-legacy", "com.tivro.auth", "a"}, home.path())
                .wait_exit(),
            2);
  // Helper mode touches nothing in the data folder.
  EXPECT_FALSE(fs::exists(home / "tivro"));
}

}  // namespace

namespace {

std::optional<tivro::core::Json> answer(Process& p, const std::string& request) {
  p.write_line(request);
  auto line = p.read_line();
  if (!line) return std::nullopt;
  auto json = tivro::core::parse_json(*line);
  if (!json) return std::nullopt;
  return *json;
}

TEST(TivroProcessTest, PasteSettingsSurviveARestartAndStartUpWiresItsServices) {
  tivro::testing::TempDir home;
  {
    Process p({tivro_binary().string()}, home.path());
    const std::string settings =
        R"({"auto_paste_enabled": false, "clipboard_only_mode": true, "paste_delay_ms": 40, )"
        R"("newline_handling": "Remove", "retry_count": 2, "retry_delay_ms": 30})";
    // One request per line: the protocol reads line by line.
    auto updated =
        answer(p, R"({"id": 1, "cmd": "update_paste_settings", "args": {"settings": )" + settings + "}}");
    ASSERT_TRUE(updated);
    EXPECT_TRUE((*updated)["result"].is_null()) << updated->dump();

    auto engine = answer(p, R"({"id": 2, "cmd": "initialize_engine", "args": {"modelId": "none-such"}})");
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)["error"]["code"], "engine_initialize_failed") << engine->dump();

    // The crash logger started with its folder; no local model server was started.
    EXPECT_TRUE(fs::is_directory(home / "tivro" / "logs"));
    EXPECT_FALSE(fs::exists(home / "tivro" / "llm-server.pid"));
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0);
  }
  Process again({tivro_binary().string()}, home.path());
  auto loaded = answer(again, R"({"id": 3, "cmd": "get_paste_settings"})");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["result"]["newline_handling"], "Remove") << loaded->dump();
  EXPECT_EQ((*loaded)["result"]["retry_count"], 2);
  // Start-up keeps automatic, immediate pasting on.
  EXPECT_EQ((*loaded)["result"]["auto_paste_enabled"], true);
  EXPECT_EQ((*loaded)["result"]["paste_delay_ms"], 0);
  kill(again.pid(), SIGTERM);
  EXPECT_EQ(again.wait_exit(), 0);
}

}  // namespace
