#pragma once
// Delete markers: items whose deletion was asked for but whose legacy copy could not be removed yet.
// While an item has a marker, reads answer "no item", so a deleted secret never comes back from the
// legacy keychain. The list lives in keychain-pending-deletes.json (a JSON array of
// [service, account] pairs) in the application data folder and survives restarts.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/security/keychain_error.h"

namespace tivro::security::keychain {

inline constexpr const char* kMarkerFileName = "keychain-pending-deletes.json";

enum class MarkerAnswer { No, Yes, Unreadable };

class DeleteMarkers {
 public:
  explicit DeleteMarkers(std::filesystem::path app_data_dir);

  MarkerAnswer pending(const ItemKey& key);
  // Errors are the program's own (status kOwnFailure) and carry the text of the failure (the stored
  // load error while the file is unreadable).
  [[nodiscard]] std::expected<void, KeychainError> add(const ItemKey& key);
  [[nodiscard]] std::expected<void, KeychainError> remove(const ItemKey& key);

  std::filesystem::path file() const { return file_; }

 private:
  struct NotLoaded {};
  struct Unreadable {
    std::string error;
  };
  using State = std::variant<NotLoaded, std::vector<ItemKey>, Unreadable>;

  // Lock held. Loads the file unless a list is loaded; returns the list or the load error.
  [[nodiscard]] std::expected<std::vector<ItemKey>*, KeychainError> ensure_loaded();
  [[nodiscard]] std::expected<void, KeychainError> write(const std::vector<ItemKey>& keys) const;

  std::filesystem::path file_;
  std::mutex mutex_;
  State state_{NotLoaded{}};
};

}  // namespace tivro::security::keychain
