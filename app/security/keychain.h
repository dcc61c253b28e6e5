#pragma once
// The only access to the program's keychain items. Items live in the data-protection keychain when
// it works for this process, else in the legacy keychain. Legacy requests never prompt: they run with
// user interaction switched off, and items that need the user's approval go to a background thread
// that runs the keychain helper process (which may prompt). A delete that cannot finish at once leaves
// a delete marker so the legacy copy cannot come back.
//
// Locks, outermost first: the operation lock (held by get/set/remove for their whole run, and by the
// recovery thread while it applies an outcome), the legacy interaction lock, then the marker and
// recovery locks, which are never held across a keychain request or a helper run.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/secret_store.h"
#include "app/security/keychain_error.h"
#include "app/security/keychain_helper_runner.h"
#include "app/security/keychain_markers.h"
#include "core/clock.h"

namespace tivro::security::keychain {

inline constexpr const char* kMarkerError =
    "keychain delete markers (keychain-pending-deletes.json in the app data folder) are unreadable; keychain "
    "access is blocked until the file is fixed or removed";
inline constexpr const char* kNeedsApprovalError =
    "legacy keychain item needs user approval; retrying in the background";

bool needs_approval(std::int32_t status);

struct KeychainOptions {
  std::filesystem::path app_data_dir;
  core::Clock* clock = &core::system_clock();
  std::shared_ptr<HelperRunner> helper;  // none: jobs are queued but never run
  std::chrono::milliseconds recovery_start_delay{2000};
};

struct QueuedJob {
  ItemKey key;
  HelperOp op;
  bool operator==(const QueuedJob&) const = default;
};

enum class LegacyDelete { Removed, NeedsApproval };

class Keychain {
 public:
  Keychain(platform::SecretStore& store, KeychainOptions options);
  ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> get(const std::string& service,
                                                                             const std::string& account);
  [[nodiscard]] std::expected<void, KeychainError> set(const std::string& service, const std::string& account,
                                                       const std::string& bytes);
  [[nodiscard]] std::expected<void, KeychainError> remove(const std::string& service,
                                                          const std::string& account);

  // Decided once (a probe item written to and deleted from the data-protection keychain) and cached.
  bool data_protection_available();

  // --- primitives: one keychain request each ---
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> copy_matching(const ItemKey& key,
                                                                                       bool dp, bool silent);
  [[nodiscard]] std::expected<void, KeychainError> add_or_update(const ItemKey& key, const std::string& bytes,
                                                                 bool dp, bool silent);
  [[nodiscard]] std::expected<void, KeychainError> delete_item(const ItemKey& key, bool dp, bool silent);
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> legacy_copy_silently(
      const ItemKey& key);
  [[nodiscard]] std::expected<LegacyDelete, KeychainError> legacy_delete_silently(const ItemKey& key);
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> legacy_get_or_queue(
      const ItemKey& key);

  // --- delete markers ---
  DeleteMarkers& markers() { return markers_; }

  // --- recovery state ---
  std::optional<std::string> recovered_value(const ItemKey& key);
  void update_recovered_value(const ItemKey& key, const std::optional<std::string>& bytes);
  void drop_queued_jobs(const ItemKey& key);
  void queue_for_helper(const ItemKey& key, HelperOp op);
  void run_recovery_hook();
  // Stores the hook; a recovery that finished before this runs it once on a new thread.
  void install_recovery_hook(std::function<void()> hook);

  // --- inspection (tests, diagnostics) ---
  std::vector<QueuedJob> queued_jobs();
  bool in_flight(const ItemKey& key);
  bool given_up(const ItemKey& key);
  bool recovery_thread_running() const { return thread_flag_.load(); }
  // Blocks until no recovery thread runs and nothing is queued, or the real-time limit passes.
  bool wait_recovery_idle(std::chrono::milliseconds real_limit);

 private:
  [[nodiscard]] std::expected<void, KeychainError> add_or_update_locked_interaction(const ItemKey& key,
                                                                                    const std::string& bytes);
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> get_locked(const ItemKey& key);
  [[nodiscard]] std::expected<void, KeychainError> set_locked(const ItemKey& key, const std::string& bytes);
  [[nodiscard]] std::expected<void, KeychainError> remove_locked(const ItemKey& key);
  void start_thread(const char* name, std::function<void(std::stop_token)> body);
  void recovery_loop(std::stop_token stop);
  // Runs one helper job and applies its outcome under the operation lock; true when a value was
  // recovered.
  bool handle_job(const QueuedJob& job, std::stop_token stop);

  platform::SecretStore& store_;
  KeychainOptions options_;
  DeleteMarkers markers_;

  std::mutex operation_mutex_;
  std::mutex interaction_mutex_;
  std::once_flag dp_once_;
  bool dp_available_ = false;

  struct Recovery {
    std::vector<QueuedJob> queue;
    std::set<ItemKey> in_flight;
    std::set<ItemKey> given_up;
    std::map<ItemKey, std::string> recovered;
  };
  std::mutex recovery_mutex_;
  std::condition_variable idle_cv_;
  Recovery recovery_;
  std::atomic<bool> thread_flag_{false};

  std::mutex hook_mutex_;
  std::shared_ptr<std::function<void()>> hook_;
  bool hook_pending_ = false;

  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
};

// The process-wide keychain, installed once at start-up.
void install(std::shared_ptr<Keychain> keychain);
std::shared_ptr<Keychain> installed();

// Free forms over the installed keychain (an error with status -1 when none is installed).
[[nodiscard]] std::expected<std::optional<std::string>, KeychainError> get(const std::string& service,
                                                                           const std::string& account);
[[nodiscard]] std::expected<void, KeychainError> set(const std::string& service, const std::string& account,
                                                     const std::string& bytes);
// Named `remove` because `delete` is a keyword.
[[nodiscard]] std::expected<void, KeychainError> remove(const std::string& service,
                                                        const std::string& account);

}  // namespace tivro::security::keychain
