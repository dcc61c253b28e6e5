#pragma once
// The program's one way to start a child process (the local model server, the keychain helper): a
// pidfd-based runner of our own rather than Boost.Process, because signals must go through a pidfd so
// that a child already reaped is never confused with an unrelated process that inherited its id, and
// waits must run on the program's Clock so that tests drive time limits without waiting.
//
// One spawned child process; standard output and error are piped, discarded or inherited as asked. A
// reaper thread waits for its exit,
// so the exit status is known without polling and waits run on a Clock with a deadline. Signals go
// through a pidfd, so a child that was already reaped is never confused with an unrelated process
// that inherited its process id. The destructor kills the child if it still runs and reaps it.

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace tivro::core {

// Where a standard stream of the child goes. Standard input is always /dev/null.
enum class ChildOutput { Pipe, Discard, Inherit };

struct SpawnOptions {
  std::filesystem::path program;  // absolute path; no PATH lookup
  std::vector<std::string> args;  // without the program name
  // Added to (or replacing in) the inherited environment. Secrets travel here, never in args.
  std::map<std::string, std::string> extra_env;
  ChildOutput stdout_to = ChildOutput::Pipe;
  ChildOutput stderr_to = ChildOutput::Pipe;
};

struct SpawnError {
  int error_number = 0;
  std::string message;  // the operating system's text
};

class ChildProcess {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<ChildProcess>, SpawnError> spawn(
      const SpawnOptions& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Takes the read ends of the pipes (once; -1 afterwards, and -1 for a stream that is not piped). The
  // caller owns and closes them.
  int take_stdout_fd();
  int take_stderr_fd();

  // The wait status once the child has exited and been reaped.
  std::optional<int> exit_status() const;
  bool exited() const { return exit_status().has_value(); }

  // Sends SIGKILL unless the child has already exited.
  [[nodiscard]] std::expected<void, SpawnError> kill();

  // Waits on `clock` until the child has exited or `deadline` passes; true when it exited.
  bool wait_until(core::Clock& clock, core::Clock::time_point deadline);

  // "exit code N" or "signal N".
  static std::string describe_status(int status);

 private:
  ChildProcess() = default;
  void reap_loop();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::optional<int> status_;
  std::thread reaper_;
};

}  // namespace tivro::core
