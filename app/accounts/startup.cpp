#include "app/accounts/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/base/app_paths.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::accounts::startup {
namespace fs = std::filesystem;
namespace {
std::atomic<int> g_lock_fd{-1};
std::atomic<bool> g_exclusion_proven{false};
constexpr const char* kLockBusyText = "another process holds the lifetime lock";

TIVRO_DEFINE_LOGGER("tivro::accounts::startup");

void drop_obsolete_window_state(const fs::path& data_dir) {
  auto path = data_dir / ".window-state.json";
  auto text = core::read_file(path);
  if (!text) return;
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("recording-overlay")) return;
  parsed->erase("recording-overlay");
  if (auto w = core::write_file_atomically(path, core::to_json_text(*parsed)); !w) {
    logger()->warn("Could not update the saved window state");
  }
}
}  // namespace

fs::path lifetime_lock_path(const fs::path& folder) {
  return folder / "tivro.lock";
}

std::expected<int, StartupError> OsGate::try_lock() const {
  auto parent = lock_path.parent_path();
  if (parent.empty()) return core::fail(StartupErrorKind::Io, "no lock directory");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return core::fail(StartupErrorKind::Io, ec.message());
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail(StartupErrorKind::Io, std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return core::fail(StartupErrorKind::Busy, kLockBusyText);
    return core::fail(StartupErrorKind::Io, std::strerror(err));
  }
  return fd;
}

LockOutcome acquire_lifetime_lock(const OsGate& gate, const LockOptions& options, core::Clock& clock) {
  const auto deadline = clock.now() + options.deadline;
  for (;;) {
    auto r = gate.try_lock();
    if (r) return LockAcquired{*r};
    if (r.error().kind == StartupErrorKind::Io) return LockFailed{r.error().message};
    if (!options.retry || clock.now() >= deadline) return LockBusy{};
    clock.sleep_for(options.retry_interval);
  }
}

std::string outcome_text(const LockOutcome& outcome) {
  if (std::holds_alternative<LockAcquired>(outcome)) return "acquired";
  if (std::holds_alternative<LockBusy>(outcome)) return kLockBusyText;
  return std::get<LockFailed>(outcome).error;
}

bool keep_lifetime_lock(int fd) {
  int expected = -1;
  if (g_lock_fd.compare_exchange_strong(expected, fd)) {
    g_exclusion_proven = true;
    return true;
  }
  ::close(fd);
  return false;
}

bool holds_lifetime_lock() {
  return g_lock_fd.load() >= 0;
}
bool process_exclusion_proven() {
  return g_exclusion_proven.load();
}

std::expected<void, StartupError> bootstrap_gate(platform::AppHost& host, const BootstrapHandOff& handoff) {
  if (!handoff.lock_held && !holds_lifetime_lock()) {
    OsGate gate{kBundleIdentifier, lifetime_lock_path(handoff.data_dir)};
    auto outcome = acquire_lifetime_lock(gate, LockOptions{}, *handoff.clock);
    if (auto* won = std::get_if<LockAcquired>(&outcome)) {
      keep_lifetime_lock(won->fd);
    } else {
      logger()->warn("Process exclusion not proven at bootstrap; failure={}", outcome_text(outcome));
    }
  }
  g_exclusion_proven = holds_lifetime_lock();
  app_paths::fix_app_data_dir(handoff.data_dir);
  if (handoff.open_backend_log) handoff.open_backend_log(handoff.data_dir / "logs");
  drop_obsolete_window_state(handoff.data_dir);
  if (handoff.create_state) handoff.create_state(host);
  return {};
}

namespace testing {
void reset_for_tests() {
  int fd = g_lock_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  g_exclusion_proven = false;
}
}  // namespace testing

}  // namespace tivro::accounts::startup
