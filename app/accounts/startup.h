#pragma once
// The start-up gate of the account layer as the launch uses it: the lifetime lock in the data folder
// and the setup of the program's own bootstrap plugin.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/clock.h"
#include "core/expected.h"

namespace tivro::platform {
class AppHost;
}

namespace tivro::accounts::startup {

inline constexpr const char* kBundleIdentifier = "com.tivro.desktop";

// Busy: another process holds the lifetime lock. Io: the lock file or its folder cannot be used.
enum class StartupErrorKind { Busy, Io };
using StartupError = core::Error<StartupErrorKind>;

std::filesystem::path lifetime_lock_path(const std::filesystem::path& folder);

// The operating-system side of the gate: the application's identifier and its lock file.
struct OsGate {
  std::string bundle_identifier = kBundleIdentifier;
  std::filesystem::path lock_path;

  // The open descriptor holding an exclusive lock on the whole file, Busy when another process holds
  // it, or Io with the error text.
  [[nodiscard]] std::expected<int, StartupError> try_lock() const;
};

struct LockOptions {
  std::chrono::milliseconds deadline{10'000};
  std::chrono::milliseconds retry_interval{100};
  bool retry = false;
};

struct LockAcquired {
  int fd;
};
struct LockBusy {};
struct LockFailed {
  std::string error;
};
using LockOutcome = std::variant<LockAcquired, LockBusy, LockFailed>;

// One attempt (retry off), or attempts every retry interval on `clock` while busy until the deadline.
LockOutcome acquire_lifetime_lock(const OsGate& gate, const LockOptions& options, core::Clock& clock);
std::string outcome_text(const LockOutcome& outcome);

// Keeps the descriptor open for the life of the process in a once-set cell; returns false (and closes
// `fd`) when the cell already holds one.
bool keep_lifetime_lock(int fd);
bool holds_lifetime_lock();
// Whether this process proved that it is the only instance (it holds the lifetime lock).
bool process_exclusion_proven();

// What the launch hands to the bootstrap plugin.
struct BootstrapHandOff {
  std::filesystem::path data_dir;
  LockOutcome lock_outcome;
  bool lock_held = false;
  core::Clock* clock = &core::system_clock();
  // Installs the back-end log files in the logs folder behind the launch's deferred writer.
  std::function<void(const std::filesystem::path& logs_dir)> open_backend_log;
  // Builds the shared application state and registers it with the host.
  std::function<void(platform::AppHost&)> create_state;
};

// The bootstrap plugin's setup: one more lock attempt when the launch did not win it, records whether
// exclusion is proven, fixes the data folder, opens the back-end log, drops the obsolete
// "recording-overlay" entry from the saved window state and creates the shared state.
[[nodiscard]] std::expected<void, StartupError> bootstrap_gate(platform::AppHost& host,
                                                               const BootstrapHandOff& handoff);

namespace testing {
void reset_for_tests();
}

}  // namespace tivro::accounts::startup
