#include "app/security/keychain_process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tivro::security::keychain {

HelperRun ProcessHelperRunner::run(HelperOp op, const ItemKey& key, std::stop_token stop) {
  std::error_code ec;
  const std::filesystem::path program =
      options_.program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : options_.program;
  if (ec) return {std::nullopt, "cannot find the program: " + ec.message()};

  std::vector<std::string> args{program.string()};
  args.insert(args.end(), options_.leading_args.begin(), options_.leading_args.end());
  for (const char* a : {"--tivro-keychain-helper", helper_mode(op)}) args.emplace_back(a);
  args.push_back(key.service);
  args.push_back(key.account);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The helper's output is not read; it goes nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {std::nullopt, std::string("could not start the helper: ") + std::strerror(rc)};

  core::Clock& clock = *options_.clock;
  const auto deadline = clock.now() + options_.limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
      return {std::nullopt, "helper ended by signal " + std::to_string(WTERMSIG(status))};
    }
    if (done < 0 && errno != EINTR)
      return {std::nullopt, std::string("waiting for the helper failed: ") + std::strerror(errno)};
    const bool stopped = stop.stop_requested();
    if (stopped || clock.now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {std::nullopt, stopped ? "stopped" : "no answer before timeout"};
    }
    clock.sleep_for(options_.poll, stop);
  }
}

}  // namespace tivro::security::keychain
