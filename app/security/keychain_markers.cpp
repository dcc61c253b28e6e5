#include "app/security/keychain_markers.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/atomic_file.h"
#include "core/log.h"

namespace tivro::security::keychain {

namespace {

std::expected<std::vector<ItemKey>, std::string> parse_markers(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_array())
    return std::unexpected(std::string("expected a JSON array of [service, account] pairs"));
  std::vector<ItemKey> keys;
  for (const auto& element : doc) {
    if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_string())
      return std::unexpected(std::string("expected a JSON array of [service, account] pairs"));
    keys.push_back({element[0].get<std::string>(), element[1].get<std::string>()});
  }
  return keys;
}

std::unexpected<KeychainError> own_failure(std::string message) {
  return std::unexpected(KeychainError{std::move(message), kOwnFailure});
}

}  // namespace

DeleteMarkers::DeleteMarkers(std::filesystem::path app_data_dir)
    : file_(std::move(app_data_dir) / kMarkerFileName) {}

std::expected<std::vector<ItemKey>*, KeychainError> DeleteMarkers::ensure_loaded() {
  if (auto* keys = std::get_if<std::vector<ItemKey>>(&state_)) return keys;
  auto text = core::read_file(file_);
  if (!text) {
    if (text.error().code == ENOENT) {
      state_ = std::vector<ItemKey>{};
    } else {
      state_ = Unreadable{text.error().message};
    }
  } else if (auto parsed = parse_markers(*text)) {
    state_ = std::move(*parsed);
  } else {
    state_ = Unreadable{parsed.error()};
  }
  if (auto* bad = std::get_if<Unreadable>(&state_)) {
    core::log::get("tivro::security::keychain")
        ->error("Keychain delete markers unreadable; legacy fallback disabled error={}", bad->error);
    return own_failure(bad->error);
  }
  return &std::get<std::vector<ItemKey>>(state_);
}

std::expected<void, KeychainError> DeleteMarkers::write(const std::vector<ItemKey>& keys) const {
  if (keys.empty()) {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (ec) return own_failure(ec.message());
    return {};
  }
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& k : keys) doc.push_back(nlohmann::json::array({k.service, k.account}));
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto written = core::write_file_atomically(file_, doc.dump());
  if (!written) return own_failure(written.error().message);
  return {};
}

MarkerAnswer DeleteMarkers::pending(const ItemKey& key) {
  std::lock_guard lock(mutex_);
  auto keys = ensure_loaded();
  if (!keys) return MarkerAnswer::Unreadable;
  return std::ranges::find(**keys, key) != (*keys)->end() ? MarkerAnswer::Yes : MarkerAnswer::No;
}

std::expected<void, KeychainError> DeleteMarkers::add(const ItemKey& key) {
  std::lock_guard lock(mutex_);
  auto keys = ensure_loaded();
  if (!keys) return std::unexpected(keys.error());
  auto& list = **keys;
  if (std::ranges::find(list, key) == list.end()) list.push_back(key);
  return write(list);
}

std::expected<void, KeychainError> DeleteMarkers::remove(const ItemKey& key) {
  std::lock_guard lock(mutex_);
  auto keys = ensure_loaded();
  if (!keys) return std::unexpected(keys.error());
  auto& list = **keys;
  auto it = std::ranges::find(list, key);
  if (it == list.end()) return {};
  const auto position = it - list.begin();
  list.erase(it);
  if (auto written = write(list); !written) {
    list.insert(list.begin() + position, key);
    return written;
  }
  return {};
}

}  // namespace tivro::security::keychain
