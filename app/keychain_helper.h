#pragma once
// The executable's keychain helper mode: started by the program itself with
// "--tivro-keychain-helper <mode> <service> <account>", it moves ("migrate") or removes
// ("delete-legacy") one legacy keychain item and exits with a code the parent reads:
// 0 done, 2 usage, 3 legacy item missing ("migrate"), 4 keychain failure or watchdog.
// It writes nothing to standard output or standard error and touches no file of the data folder.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tivro::platform {
class SecretStore;
}
namespace tivro::core {
class Clock;
}

namespace tivro::keychain_helper {

inline constexpr const char* kFlag = "--tivro-keychain-helper";
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLegacyMissing = 3;
inline constexpr int kExitKeychainFailure = 4;

struct HelperArgs {
  std::string mode;
  std::string service;
  std::string account;
};

// Not requested: none. Requested: the arguments, or the usage exit code.
std::optional<std::variant<HelperArgs, int>> parse_args(const std::vector<std::string>& argv);

// The keychain work of one helper run; returns its exit code.
int run_helper(const HelperArgs& args, platform::SecretStore& store);

// Ends the whole process with code 4 once `limit` has passed or the parent process changed (the
// parent ended and the helper was re-parented), checking every `interval` on `clock`. `on_fire`
// replaces the process exit in tests.
struct WatchdogOptions {
  std::chrono::milliseconds limit{120'000};
  std::chrono::milliseconds interval{500};
};
void start_watchdog(core::Clock& clock, WatchdogOptions options, int parent_pid,
                    std::function<int()> current_parent, std::function<void()> on_fire);

// The services this program keeps items under; the helper serves no other.
bool is_program_service(std::string_view service);
// Whether the parent process runs this same executable (only the program itself starts its helper).
bool parent_is_same_program(int parent_pid);

// The process entry's check: none for a normal start, else the helper's exit code.
std::optional<int> run_keychain_helper_if_requested(int argc, char** argv);

}  // namespace tivro::keychain_helper
