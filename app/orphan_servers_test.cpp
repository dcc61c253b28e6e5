#include "app/orphan_servers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "tests/support/temp_dir.h"

namespace tivro::orphan_servers {
namespace {
namespace fs = std::filesystem;

// A child process that waits to be signalled; reaped by the destructor.
struct Child {
  pid_t pid = -1;
  explicit Child(const char* program = "/bin/sleep") {
    // The pipe's write end closes when exec succeeds, so the end of input says the program runs.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      execl(program, program, "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char byte;
    while (read(fds[0], &byte, 1) > 0) {
    }
    close(fds[0]);
  }
  void kill_and_reap() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // Whether the child ended by SIGTERM (waits for it).
  bool ended_by_sigterm() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    pid = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  }
  bool alive() const { return pid > 0 && kill(pid, 0) == 0 && process_start_time(pid).has_value(); }
  ~Child() { kill_and_reap(); }
};

// A pid that belonged to a process that has ended.
pid_t dead_pid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

void rewrite(const fs::path& file, const std::function<void(core::Json&)>& change) {
  auto json = core::parse_json(*core::read_file(file)).value();
  change(json);
  ASSERT_TRUE(core::write_file_atomically(file, core::to_json_text(json)).has_value());
}

class OrphanSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(record_server(tmp.path(), server.pid).has_value()); }
  fs::path record() const { return records_dir(tmp.path()) / (std::to_string(server.pid) + ".json"); }
  testing::TempDir tmp;
  Child server;
};

TEST_F(OrphanSweepTest, ServerOfALiveOwnerIsLeftAlone) {
  auto r = sweep(tmp.path());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->signalled, 0);
  EXPECT_TRUE(server.alive());
  EXPECT_TRUE(fs::exists(record()));
}

TEST_F(OrphanSweepTest, ServerWhoseOwnerIsGoneIsEnded) {
  rewrite(record(), [](core::Json& j) { j["owner_pid"] = dead_pid(); });
  auto r = sweep(tmp.path());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->signalled, 1);
  EXPECT_TRUE(server.ended_by_sigterm());
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OrphanSweepTest, ProcessThatIsNotTheRecordedServerIsNeverSignalled) {
  struct Case {
    const char* what;
    std::function<void(core::Json&)> change;
  };
  for (const auto& c : std::vector<Case>{
           {"other executable", [](core::Json& j) { j["exe"] = "/usr/bin/some-other-program"; }},
           {"other start time (pid reused)",
            [](core::Json& j) { j["start_time"] = j["start_time"].get<unsigned long long>() + 1; }},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(record_server(tmp.path(), server.pid).has_value());
    rewrite(record(), [&](core::Json& j) {
      j["owner_pid"] = dead_pid();
      c.change(j);
    });
    auto r = sweep(tmp.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->signalled, 0);
    EXPECT_EQ(r->stale_records_removed, 1);
    EXPECT_TRUE(server.alive());
  }
}

TEST_F(OrphanSweepTest, RecordOfAnEndedProcessIsRemoved) {
  server.kill_and_reap();
  auto r = sweep(tmp.path());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stale_records_removed, 1);
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace tivro::orphan_servers
