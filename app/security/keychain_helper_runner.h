#pragma once
// Runs the program's keychain helper mode for one job: the program itself, started with
// "--tivro-keychain-helper", the mode ("migrate" for Get, "delete-legacy" for Delete), the service and
// the account. The helper may show the system's approval prompt, so a run can take minutes. It hands
// no item bytes back: a migrated item is read from the data-protection keychain it was written to.

#include <optional>
#include <stop_token>
#include <string>

#include "app/security/keychain_error.h"

namespace tivro::security::keychain {

inline constexpr int kHelperExitOk = 0;
inline constexpr int kHelperExitBadArguments = 2;
inline constexpr int kHelperExitNotFound = 3;
inline constexpr int kHelperExitKeychainFailure = 4;

struct HelperRun {
  // The exit status; none when the process could not be started, timed out or was stopped.
  std::optional<int> exit_status;
  // Why there is no exit status ("no answer before timeout", a start failure).
  std::string failure;
};

class HelperRunner {
 public:
  virtual ~HelperRunner() = default;
  virtual HelperRun run(HelperOp op, const ItemKey& key, std::stop_token stop) = 0;
};

inline const char* helper_mode(HelperOp op) {
  return op == HelperOp::Get ? "migrate" : "delete-legacy";
}

}  // namespace tivro::security::keychain
