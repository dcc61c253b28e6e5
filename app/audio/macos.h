#pragma once
// The hardware object model read as the program needs it: the devices that can record (name, unique
// identifier, transport), the default input and output, which inputs a user may pick, the automatic
// input choice and an input's volume. Stateless: every call reads the hardware anew and returns
// copies. Errors name the failing hardware call and end with its signed status code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/audio_devices.h"

namespace tivro::audio::macos {

enum class InputTransportKind : std::uint8_t {
  Unknown,
  BuiltIn,
  Aggregate,
  Virtual,
  Pci,
  Usb,
  FireWire,
  Bluetooth,
  BluetoothLe,
  Hdmi,
  DisplayPort,
  AirPlay,
  Avb,
  Thunderbolt,
  ContinuityCaptureWired,
  ContinuityCaptureWireless,
  Other,
};

// The transport with the raw code it was read from (kept for Other).
struct InputTransport {
  InputTransportKind kind = InputTransportKind::Unknown;
  std::uint32_t code = 0;
  bool operator==(const InputTransport&) const = default;
};

const char* as_str(InputTransportKind kind);
InputTransport transport_from_code(std::uint32_t code);

// Status: the hardware answered a non-zero status. NullValue: it answered no value where one was due.
// NoDevice: there is no such default device.
enum class MacAudioErrorKind { Status, NullValue, NoDevice };

// An error with an optional context: the message shown first, the inner text as its cause. The kind
// is the innermost failure's.
struct MacAudioError {
  MacAudioErrorKind kind = MacAudioErrorKind::Status;
  std::string message;
  std::optional<std::string> cause;
  // "context: cause" when there is a cause, else the message.
  std::string display() const;
  bool operator==(const MacAudioError&) const = default;
};

struct MacAudioDevice {
  std::uint32_t id = 0;
  std::string name;
  std::string uid;
  InputTransport transport;
  bool is_user_selectable_input() const;
  bool operator==(const MacAudioDevice&) const = default;
};

struct InputVolumeInfo {
  std::uint32_t element = 0;
  float scalar = 0;
};

struct AutomaticInputSelection {
  MacAudioDevice device;
  MacAudioDevice system_default;
  bool prefers_built_in = false;
};

[[nodiscard]] std::expected<std::vector<MacAudioDevice>, MacAudioError> list_input_devices(
    platform::AudioDevices& hw);
[[nodiscard]] std::expected<std::optional<MacAudioDevice>, MacAudioError> get_default_input_device(
    platform::AudioDevices& hw);
[[nodiscard]] std::expected<std::string, MacAudioError> get_default_output_device_uid(
    platform::AudioDevices& hw);
std::optional<AutomaticInputSelection> resolve_automatic_input_selection(
    const std::vector<MacAudioDevice>& devices, const std::optional<MacAudioDevice>& def);
std::optional<InputVolumeInfo> get_input_volume_info(platform::AudioDevices& hw, std::uint32_t device_id);

// Readers of one device.
[[nodiscard]] std::expected<bool, MacAudioError> device_has_input_streams(platform::AudioDevices& hw,
                                                                          std::uint32_t id);
[[nodiscard]] std::expected<std::string, MacAudioError> device_name(platform::AudioDevices& hw,
                                                                    std::uint32_t id);
[[nodiscard]] std::expected<std::string, MacAudioError> device_uid(platform::AudioDevices& hw,
                                                                   std::uint32_t id);
[[nodiscard]] std::expected<InputTransport, MacAudioError> device_transport_kind(platform::AudioDevices& hw,
                                                                                 std::uint32_t id);

inline bool is_built_in(const std::optional<InputTransport>& t) {
  return t && t->kind == InputTransportKind::BuiltIn;
}

}  // namespace tivro::audio::macos
