#pragma once
// The error of every keychain operation: a message and a signed 32-bit status, which is either an
// operating-system status (OSStatus) or -1 / -2 for the program's own failures.

#include <compare>
#include <cstdint>
#include <string>

namespace tivro::security::keychain {

struct KeychainError {
  std::string message;
  std::int32_t status = -1;

  std::string display() const { return "keychain error " + std::to_string(status) + ": " + message; }
  bool operator==(const KeychainError&) const = default;
};

// One keychain item: equal when both service and account are equal.
struct ItemKey {
  std::string service;
  std::string account;
  auto operator<=>(const ItemKey&) const = default;
};

enum class HelperOp { Get, Delete };

inline const char* to_string(HelperOp op) {
  return op == HelperOp::Get ? "Get" : "Delete";
}

inline constexpr std::int32_t kOwnFailure = -1;
inline constexpr std::int32_t kUnexpectedType = -2;

}  // namespace tivro::security::keychain
