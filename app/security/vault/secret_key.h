#pragma once
// A 32-byte key that wipes itself. Every copy is wiped when it goes, so key material does not linger
// in freed memory.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tivro::security::vault {

class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  SecretKey() { bytes_.fill(0); }
  explicit SecretKey(const std::uint8_t* data) { std::memcpy(bytes_.data(), data, kSize); }
  SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
  SecretKey& operator=(const SecretKey& other) {
    if (this != &other) bytes_ = other.bytes_;
    return *this;
  }
  ~SecretKey() { sodium_memzero(bytes_.data(), kSize); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), kSize}; }
  bool operator==(const SecretKey& other) const { return sodium_memcmp(data(), other.data(), kSize) == 0; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// Wipes a string that held secret bytes.
inline void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace tivro::security::vault
