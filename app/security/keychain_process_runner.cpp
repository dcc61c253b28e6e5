#include "app/security/keychain_process_runner.h"

#include <sys/wait.h>

#include <algorithm>

#include "core/child_process.h"

namespace tivro::security::keychain {

HelperRun ProcessHelperRunner::run(HelperOp op, const ItemKey& key, std::stop_token stop) {
  std::error_code ec;
  const std::filesystem::path program =
      options_.program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : options_.program;
  if (ec) return {std::nullopt, "cannot find the program: " + ec.message()};

  core::SpawnOptions spawn{program, options_.leading_args, {}};
  for (const char* a : {"--tivro-keychain-helper", helper_mode(op)}) spawn.args.emplace_back(a);
  spawn.args.push_back(key.service);
  spawn.args.push_back(key.account);
  // The helper's output is not read; it goes nowhere. Its errors reach the program's own stderr.
  spawn.stdout_to = core::ChildOutput::Discard;
  spawn.stderr_to = core::ChildOutput::Inherit;
  auto child = core::ChildProcess::spawn(spawn);
  if (!child) return {std::nullopt, "could not start the helper: " + child.error().message};

  // Checked every poll interval on the clock, so a stop request is seen within one interval; the child
  // is killed and reaped when it outlives the limit or the caller stops.
  core::Clock& clock = *options_.clock;
  const auto deadline = clock.now() + options_.limit;
  for (;;) {
    if ((*child)->wait_until(clock, std::min(clock.now() + options_.poll, deadline))) {
      const int status = *(*child)->exit_status();
      if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
      if (WIFSIGNALED(status))
        return {std::nullopt, "helper ended by signal " + std::to_string(WTERMSIG(status))};
      return {std::nullopt, "waiting for the helper failed: " + core::ChildProcess::describe_status(status)};
    }
    const bool stopped = stop.stop_requested();
    if (stopped || clock.now() >= deadline) {
      // The destructor kills the child and reaps it.
      child->reset();
      return {std::nullopt, stopped ? "stopped" : "no answer before timeout"};
    }
  }
}

}  // namespace tivro::security::keychain
