#include "core/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

extern char** environ;

namespace tivro::core {

namespace {

int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_pidfd_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, SpawnError> ChildProcess::spawn(const SpawnOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if ((options.stdout_to == ChildOutput::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.stderr_to == ChildOutput::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int e = errno;
    close_pipes();
    return std::unexpected(SpawnError{e, std::strerror(e)});
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto route = [&](ChildOutput to, int pipe_write_end, int target) {
    if (to == ChildOutput::Pipe) posix_spawn_file_actions_adddup2(&actions, pipe_write_end, target);
    if (to == ChildOutput::Discard)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  };
  route(options.stdout_to, out_pipe[1], STDOUT_FILENO);
  route(options.stderr_to, err_pipe[1], STDERR_FILENO);

  // Inherited environment with our additions replacing same-named entries.
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    if (options.extra_env.contains(name)) continue;
    env_strings.emplace_back(entry);
  }
  for (const auto& [k, v] : options.extra_env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = options.program.string();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_pipes();
    return std::unexpected(SpawnError{rc, std::strerror(rc)});
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->pidfd_ = open_pidfd(pid);  // the child is unreaped, so this names it for sure
  child->stdout_fd_ = out_pipe[0];
  child->stderr_fd_ = err_pipe[0];
  child->reaper_ = std::thread([raw = child.get()] { raw->reap_loop(); });
  return child;
}

void ChildProcess::reap_loop() {
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    status = -1;  // ECHILD: someone else reaped it; it is gone either way
    break;
  }
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  cv_.notify_all();
}

ChildProcess::~ChildProcess() {
  // A failed kill leaves nothing to do here but wait: the reaper ends when the child does.
  if (!exited()) static_cast<void>(kill());
  if (reaper_.joinable()) reaper_.join();
  close_fd(pidfd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

int ChildProcess::take_stdout_fd() {
  return std::exchange(stdout_fd_, -1);
}
int ChildProcess::take_stderr_fd() {
  return std::exchange(stderr_fd_, -1);
}

std::optional<int> ChildProcess::exit_status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::expected<void, SpawnError> ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return {};  // already reaped: its pid may belong to someone else now
  int rc = pidfd_ >= 0 ? send_pidfd_signal(pidfd_, SIGKILL) : ::kill(pid_, SIGKILL);
  if (rc != 0) {
    if (errno == ESRCH) return {};  // exited, not yet reaped by our thread
    const int e = errno;
    return std::unexpected(SpawnError{e, std::strerror(e)});
  }
  return {};
}

bool ChildProcess::wait_until(core::Clock& clock, core::Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return clock.wait_until(lock, cv_, deadline, [&] { return status_.has_value(); });
}

std::string ChildProcess::describe_status(int status) {
  if (status < 0) return "unknown";
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace tivro::core
