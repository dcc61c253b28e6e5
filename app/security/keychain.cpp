#include "app/security/keychain.h"

#include <pthread.h>

#include <algorithm>

#include "core/log.h"

namespace tivro::security::keychain {

namespace {

TIVRO_DEFINE_LOGGER("tivro::security::keychain");

platform::SecretItemQuery query(const ItemKey& key, bool dp, bool silent) {
  return {key.service, key.account, dp, silent};
}

KeychainError os_error(platform::OSStatus status) {
  return {"OSStatus " + std::to_string(status), status};
}

constexpr const char* kProbeService = "com.tivro._probe";
constexpr const char* kProbeAccount = "_dpk";

}  // namespace

bool needs_approval(std::int32_t status) {
  return status == platform::kSecInteractionNotAllowed || status == platform::kSecAuthFailed;
}

Keychain::Keychain(platform::SecretStore& store, KeychainOptions options)
    : store_(store), options_(std::move(options)), markers_(options_.app_data_dir) {}

Keychain::~Keychain() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();
  threads.clear();  // joins
}

bool Keychain::data_protection_available() {
  std::call_once(dp_once_, [this] {
    ItemKey probe{kProbeService, kProbeAccount};
    dp_available_ =
        add_or_update(probe, "probe", true, false).has_value() && delete_item(probe, true, false).has_value();
    if (dp_available_) {
      logger()->info("Data-protection keychain available — using team-scoped storage");
    } else {
      logger()->info("Data-protection keychain unavailable — falling back to legacy keychain");
    }
  });
  return dp_available_;
}

// ---------------------------------------------------------------------------------------------
// Primitives

std::expected<std::optional<std::string>, KeychainError> Keychain::copy_matching(const ItemKey& key, bool dp,
                                                                                 bool silent) {
  auto result = store_.copy_matching(query(key, dp, silent));
  if (result.status == platform::kSecItemNotFound) return std::optional<std::string>{};
  if (result.status != platform::kSecSuccess) return std::unexpected(os_error(result.status));
  switch (result.kind) {
    case platform::CopyResultKind::Null:
      return std::unexpected(KeychainError{"null result from SecItemCopyMatching", kOwnFailure});
    case platform::CopyResultKind::NotData:
      return std::unexpected(KeychainError{"unexpected CFType from SecItemCopyMatching", kUnexpectedType});
    case platform::CopyResultKind::Data:
      break;
  }
  return std::optional<std::string>{std::move(result.data)};
}

std::expected<void, KeychainError> Keychain::add_or_update(const ItemKey& key, const std::string& bytes,
                                                           bool dp, bool silent) {
  auto q = query(key, dp, silent);
  platform::OSStatus status = store_.add(q, bytes);
  if (status == platform::kSecDuplicateItem) status = store_.update(q, bytes);
  if (status != platform::kSecSuccess) return std::unexpected(os_error(status));
  return {};
}

std::expected<void, KeychainError> Keychain::delete_item(const ItemKey& key, bool dp, bool silent) {
  platform::OSStatus status = store_.remove(query(key, dp, silent));
  if (status == platform::kSecSuccess || status == platform::kSecItemNotFound) return {};
  return std::unexpected(os_error(status));
}

namespace {

// Switches the legacy keychain's prompting off for one request and restores it after.
class InteractionOff {
 public:
  explicit InteractionOff(platform::SecretStore& store) : store_(store) {
    bool allowed = true;
    restore_ = store_.user_interaction_allowed(allowed) == platform::kSecSuccess ? allowed : true;
    store_.set_user_interaction_allowed(false);
  }
  ~InteractionOff() { store_.set_user_interaction_allowed(restore_); }

 private:
  platform::SecretStore& store_;
  bool restore_ = true;
};

}  // namespace

std::expected<std::optional<std::string>, KeychainError> Keychain::legacy_copy_silently(const ItemKey& key) {
  std::lock_guard lock(interaction_mutex_);
  InteractionOff off(store_);
  return copy_matching(key, false, true);
}

std::expected<LegacyDelete, KeychainError> Keychain::legacy_delete_silently(const ItemKey& key) {
  std::expected<void, KeychainError> result;
  {
    std::lock_guard lock(interaction_mutex_);
    InteractionOff off(store_);
    result = delete_item(key, false, true);
  }
  if (result) return LegacyDelete::Removed;
  if (needs_approval(result.error().status)) {
    logger()->debug("Legacy keychain cleanup needs interactive authentication service={} account={} code={}",
                    key.service, key.account, result.error().status);
    return LegacyDelete::NeedsApproval;
  }
  return std::unexpected(result.error());
}

std::expected<void, KeychainError> Keychain::add_or_update_locked_interaction(const ItemKey& key,
                                                                              const std::string& bytes) {
  std::lock_guard lock(interaction_mutex_);
  InteractionOff off(store_);
  return add_or_update(key, bytes, false, true);
}

std::expected<std::optional<std::string>, KeychainError> Keychain::legacy_get_or_queue(const ItemKey& key) {
  auto result = legacy_copy_silently(key);
  if (result || !needs_approval(result.error().status)) return result;
  if (auto cached = recovered_value(key)) return cached;
  queue_for_helper(key, HelperOp::Get);
  return std::unexpected(KeychainError{kNeedsApprovalError, platform::kSecInteractionNotAllowed});
}

// ---------------------------------------------------------------------------------------------
// get / set / remove

std::expected<std::optional<std::string>, KeychainError> Keychain::get(const std::string& service,
                                                                       const std::string& account) {
  std::lock_guard lock(operation_mutex_);
  return get_locked({service, account});
}

std::expected<std::optional<std::string>, KeychainError> Keychain::get_locked(const ItemKey& key) {
  switch (markers_.pending(key)) {
    case MarkerAnswer::Unreadable:
      return std::unexpected(KeychainError{kMarkerError, kOwnFailure});
    case MarkerAnswer::Yes:
      if (data_protection_available()) {
        if (auto deleted = delete_item(key, true, false); !deleted) return std::unexpected(deleted.error());
      }
      queue_for_helper(key, HelperOp::Delete);
      return std::optional<std::string>{};
    case MarkerAnswer::No:
      break;
  }
  if (!data_protection_available()) return legacy_get_or_queue(key);

  auto current = copy_matching(key, true, false);
  if (!current || current->has_value()) return current;
  if (auto cached = recovered_value(key)) return cached;

  auto legacy = legacy_get_or_queue(key);
  if (!legacy || !legacy->has_value()) return legacy;

  const std::string& bytes = **legacy;
  if (auto migrated = add_or_update(key, bytes, true, false); !migrated) {
    logger()->warn(
        "Failed to migrate legacy keychain item into the data-protection keychain service={} account={} "
        "error={}",
        key.service, key.account, migrated.error().display());
    return legacy;
  }
  if (auto removed = legacy_delete_silently(key); !removed) {
    logger()->warn("Failed to remove legacy keychain item after migration service={} account={} error={}",
                   key.service, key.account, removed.error().display());
  }
  return legacy;
}

std::expected<void, KeychainError> Keychain::set(const std::string& service, const std::string& account,
                                                 const std::string& bytes) {
  std::lock_guard lock(operation_mutex_);
  return set_locked({service, account}, bytes);
}

std::expected<void, KeychainError> Keychain::set_locked(const ItemKey& key, const std::string& bytes) {
  if (data_protection_available()) {
    if (markers_.pending(key) == MarkerAnswer::Unreadable)
      return std::unexpected(KeychainError{kMarkerError, kOwnFailure});
    auto previous = copy_matching(key, true, false);
    if (!previous) return std::unexpected(previous.error());
    if (auto written = add_or_update(key, bytes, true, false); !written) return written;
    if (auto unmarked = markers_.remove(key); !unmarked) {
      // Best-effort rollback of the write; the marker failure is what the caller is told.
      if (previous->has_value()) {
        static_cast<void>(add_or_update(key, **previous, true, false));
      } else {
        static_cast<void>(delete_item(key, true, false));
      }
      return std::unexpected(KeychainError{
          "could not update keychain delete markers: " + unmarked.error().message, kOwnFailure});
    }
    drop_queued_jobs(key);
    update_recovered_value(key, bytes);
    if (auto removed = legacy_delete_silently(key); !removed) {
      logger()->warn(
          "Failed to remove legacy keychain item after data-protection write service={} account={} error={}",
          key.service, key.account, removed.error().display());
    }
    return {};
  }

  const MarkerAnswer pending = markers_.pending(key);
  if (pending == MarkerAnswer::Unreadable) return std::unexpected(KeychainError{kMarkerError, kOwnFailure});
  const bool was_pending = pending == MarkerAnswer::Yes;
  if (auto unmarked = markers_.remove(key); !unmarked)
    return std::unexpected(
        KeychainError{"could not update keychain delete markers: " + unmarked.error().message, kOwnFailure});
  auto written = add_or_update_locked_interaction(key, bytes);
  if (written) {
    drop_queued_jobs(key);
    update_recovered_value(key, bytes);
    return {};
  }
  if (was_pending) {
    if (auto remarked = markers_.add(key); !remarked) {
      logger()->error("Failed to restore keychain delete marker service={} account={} error={}", key.service,
                      key.account, remarked.error().message);
    }
    return written;
  }
  if (needs_approval(written.error().status)) {
    if (auto cached = recovered_value(key); cached && *cached == bytes) return {};
  }
  return written;
}

std::expected<void, KeychainError> Keychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(operation_mutex_);
  return remove_locked({service, account});
}

std::expected<void, KeychainError> Keychain::remove_locked(const ItemKey& key) {
  update_recovered_value(key, std::nullopt);
  drop_queued_jobs(key);
  if (data_protection_available()) {
    if (auto deleted = delete_item(key, true, false); !deleted) return deleted;
  }
  auto legacy = legacy_delete_silently(key);
  if (!legacy) {
    // Best effort, so the legacy copy cannot come back; the caller is told the delete's own failure.
    static_cast<void>(markers_.add(key));
    return std::unexpected(legacy.error());
  }
  if (*legacy == LegacyDelete::NeedsApproval) {
    if (auto marked = markers_.add(key); !marked)
      return std::unexpected(
          KeychainError{"could not record the pending delete: " + marked.error().message, kOwnFailure});
    queue_for_helper(key, HelperOp::Delete);
    return {};
  }
  // A migration still running in the background must not bring the item back.
  auto settled = in_flight(key) ? markers_.add(key) : markers_.remove(key);
  if (!settled)
    return std::unexpected(
        KeychainError{"could not record the pending delete: " + settled.error().message, kOwnFailure});
  return {};
}

// ---------------------------------------------------------------------------------------------
// Process-wide instance

namespace {
std::mutex g_installed_mutex;
std::shared_ptr<Keychain> g_installed;

KeychainError not_installed() {
  return {"keychain is not set up", kOwnFailure};
}
}  // namespace

void install(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(g_installed_mutex);
  g_installed = std::move(keychain);
}

std::shared_ptr<Keychain> installed() {
  std::lock_guard lock(g_installed_mutex);
  return g_installed;
}

std::expected<std::optional<std::string>, KeychainError> get(const std::string& service,
                                                             const std::string& account) {
  auto k = installed();
  if (!k) return std::unexpected(not_installed());
  return k->get(service, account);
}

std::expected<void, KeychainError> set(const std::string& service, const std::string& account,
                                       const std::string& bytes) {
  auto k = installed();
  if (!k) return std::unexpected(not_installed());
  return k->set(service, account, bytes);
}

std::expected<void, KeychainError> remove(const std::string& service, const std::string& account) {
  auto k = installed();
  if (!k) return std::unexpected(not_installed());
  return k->remove(service, account);
}

}  // namespace tivro::security::keychain
