#pragma once
// Runs the keychain helper as a child process: the program's own executable with the helper option.
// The child is polled every 200 ms on the clock and killed when it has not ended 125 s after its
// start. Nothing secret goes on its command line: only the mode, the service and the account.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/security/keychain_helper_runner.h"
#include "core/clock.h"

namespace tivro::security::keychain {

struct ProcessRunnerOptions {
  // The program to start; empty means this process's own executable.
  std::filesystem::path program;
  // Arguments placed before the helper's own (tests start a shell script this way).
  std::vector<std::string> leading_args;
  core::Clock* clock = &core::system_clock();
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds limit{125'000};
};

class ProcessHelperRunner final : public HelperRunner {
 public:
  explicit ProcessHelperRunner(ProcessRunnerOptions options) : options_(std::move(options)) {}
  HelperRun run(HelperOp op, const ItemKey& key, std::stop_token stop) override;

 private:
  ProcessRunnerOptions options_;
};

}  // namespace tivro::security::keychain
