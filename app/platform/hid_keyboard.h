#pragma once
// Hardware-level keyboard input: a manager matching keyboards, keypads and the vendor devices that
// carry the Fn key, delivering each element's value change. Usage pages and return codes are the HID
// ones the callers branch on.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace tivro::platform {

inline constexpr std::int32_t kIOReturnSuccess = 0;
inline constexpr std::int32_t kIOReturnNotPermitted = static_cast<std::int32_t>(0xE00002E2);

struct HidInputValue {
  std::int32_t result = kIOReturnSuccess;
  std::uint32_t usage_page = 0;
  std::uint32_t usage = 0;
  std::int64_t value = 0;
};

using HidValueCallback = std::function<void(const HidInputValue&)>;
using HidDeviceCallback = std::function<void()>;

class HidManager {
 public:
  virtual ~HidManager() = default;
  // (usage page, usage) pairs of the devices to match.
  virtual void set_device_matching(std::vector<std::pair<std::uint32_t, std::uint32_t>> matching) = 0;
  virtual void register_callbacks(HidValueCallback on_value, HidDeviceCallback on_device_matched) = 0;
  // kIOReturnSuccess or the status that refused the open.
  [[nodiscard]] virtual std::int32_t open() = 0;
  virtual void close() = 0;
  // Delivers values and device matches on the calling thread until `stop` is requested.
  virtual void run(std::stop_token stop) = 0;
};

class HidKeyboard {
 public:
  virtual ~HidKeyboard() = default;
  // Null when the system cannot create a manager.
  virtual std::unique_ptr<HidManager> create_manager() = 0;
};

}  // namespace tivro::platform
