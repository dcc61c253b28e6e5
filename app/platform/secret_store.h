#pragma once
// The keychain of the operating system: generic-password items named by a service and an account.
// Two keychains sit behind one interface, chosen per request: the modern data-protection keychain and
// the older file-based ("legacy") keychain. The result codes are the macOS Security framework's, so
// callers branch on the same numbers whatever implementation is underneath.

#include <cstdint>
#include <optional>
#include <string>

namespace tivro::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus kSecSuccess = 0;
inline constexpr OSStatus kSecItemNotFound = -25300;
inline constexpr OSStatus kSecDuplicateItem = -25299;
inline constexpr OSStatus kSecInteractionNotAllowed = -25308;
inline constexpr OSStatus kSecAuthFailed = -25293;
inline constexpr OSStatus kSecMissingEntitlement = -34018;
inline constexpr OSStatus kSecParam = -50;

// Identifies one item and says which keychain a request goes to.
struct SecretItemQuery {
  std::string service;
  std::string account;
  // Request goes to the data-protection keychain (kSecUseDataProtectionKeychain = true).
  bool data_protection = false;
  // The authentication user interface is skipped (kSecUseAuthenticationUISkip): an item that needs
  // the user's approval answers kSecInteractionNotAllowed instead of prompting.
  bool skip_auth_ui = false;
};

// What SecItemCopyMatching handed back alongside a zero status.
enum class CopyResultKind { Data, Null, NotData };

struct CopyResult {
  OSStatus status = kSecSuccess;
  CopyResultKind kind = CopyResultKind::Data;
  std::string data;  // the item's bytes when status is success and kind is Data
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // SecItemCopyMatching with return-data.
  [[nodiscard]] virtual CopyResult copy_matching(const SecretItemQuery& query) = 0;
  // SecItemAdd of a generic password, accessible after first unlock on this device only.
  [[nodiscard]] virtual OSStatus add(const SecretItemQuery& query, const std::string& bytes) = 0;
  // SecItemUpdate: the query identifies the item; accessibility and data are the changes.
  [[nodiscard]] virtual OSStatus update(const SecretItemQuery& query, const std::string& bytes) = 0;
  // SecItemDelete.
  [[nodiscard]] virtual OSStatus remove(const SecretItemQuery& query) = 0;

  // The process-wide switch of the legacy keychain that allows it to prompt the user
  // (SecKeychainGetUserInteractionAllowed / SecKeychainSetUserInteractionAllowed).
  [[nodiscard]] virtual OSStatus user_interaction_allowed(bool& allowed) = 0;
  [[nodiscard]] virtual OSStatus set_user_interaction_allowed(bool allowed) = 0;
};

}  // namespace tivro::platform
