#include "app/audio/macos.h"

#include "core/enum_text.h"

namespace tivro::audio::macos {

namespace tc = platform::transport_code;

const char* as_str(InputTransportKind kind) {
  static constexpr auto kTexts = core::make_enum_texts<InputTransportKind>(
      "InputTransportKind", "unknown", "built-in", "aggregate", "virtual", "pci", "usb", "firewire",
      "bluetooth", "bluetooth-le", "hdmi", "displayport", "airplay", "avb", "thunderbolt",
      "continuity-capture-wired", "continuity-capture-wireless", "other");
  return kTexts.text(kind).data();
}

InputTransport transport_from_code(std::uint32_t code) {
  using K = InputTransportKind;
  K kind;
  switch (code) {
    case tc::kUnknown:
      kind = K::Unknown;
      break;
    case tc::kBuiltIn:
      kind = K::BuiltIn;
      break;
    case tc::kAggregate:
      kind = K::Aggregate;
      break;
    case tc::kVirtual:
      kind = K::Virtual;
      break;
    case tc::kPci:
      kind = K::Pci;
      break;
    case tc::kUsb:
      kind = K::Usb;
      break;
    case tc::kFireWire:
      kind = K::FireWire;
      break;
    case tc::kBluetooth:
      kind = K::Bluetooth;
      break;
    case tc::kBluetoothLe:
      kind = K::BluetoothLe;
      break;
    case tc::kHdmi:
      kind = K::Hdmi;
      break;
    case tc::kDisplayPort:
      kind = K::DisplayPort;
      break;
    case tc::kAirPlay:
      kind = K::AirPlay;
      break;
    case tc::kAvb:
      kind = K::Avb;
      break;
    case tc::kThunderbolt:
      kind = K::Thunderbolt;
      break;
    case tc::kContinuityWired:
      kind = K::ContinuityCaptureWired;
      break;
    case tc::kContinuityWireless:
      kind = K::ContinuityCaptureWireless;
      break;
    default:
      kind = K::Other;
      break;
  }
  return InputTransport{kind, code};
}

std::string MacAudioError::display() const {
  return cause ? message + ": " + *cause : message;
}

bool MacAudioDevice::is_user_selectable_input() const {
  if (transport.kind == InputTransportKind::Aggregate || transport.kind == InputTransportKind::Virtual)
    return false;
  return !name.starts_with("CADefaultDeviceAggregate-");
}

namespace {

MacAudioError status_error(const std::string& call, platform::OsStatus status) {
  return MacAudioError{call + " failed: " + std::to_string(status), std::nullopt};
}

std::expected<std::string, MacAudioError> read_cfstring(platform::OsStatus status,
                                                        const std::optional<std::string>& value) {
  if (status != platform::kAudioNoError)
    return std::unexpected(
        MacAudioError{"AudioObjectGetPropertyData returned " + std::to_string(status), {}});
  if (!value) return std::unexpected(MacAudioError{"AudioObjectGetPropertyData returned null CFString", {}});
  return *value;
}

MacAudioError with_context(const std::string& context, MacAudioError inner) {
  return MacAudioError{context, inner.display()};
}

std::expected<MacAudioDevice, MacAudioError> read_device(platform::AudioDevices& hw, std::uint32_t id) {
  auto name = device_name(hw, id);
  if (!name) return std::unexpected(name.error());
  auto uid = device_uid(hw, id);
  if (!uid) return std::unexpected(uid.error());
  auto transport = device_transport_kind(hw, id);
  if (!transport) return std::unexpected(transport.error());
  return MacAudioDevice{id, std::move(*name), std::move(*uid), *transport};
}

}  // namespace

std::expected<bool, MacAudioError> device_has_input_streams(platform::AudioDevices& hw, std::uint32_t id) {
  std::uint32_t count = 0;
  if (auto s = hw.input_stream_count(id, count))
    return std::unexpected(
        status_error("AudioObjectGetPropertyDataSize(kAudioDevicePropertyStreams/input)", s));
  return count > 0;
}

std::expected<std::string, MacAudioError> device_name(platform::AudioDevices& hw, std::uint32_t id) {
  std::optional<std::string> v;
  auto s = hw.device_name(id, v);
  auto r = read_cfstring(s, v);
  if (!r) return std::unexpected(with_context("Failed to read device name", r.error()));
  return r;
}

std::expected<std::string, MacAudioError> device_uid(platform::AudioDevices& hw, std::uint32_t id) {
  std::optional<std::string> v;
  auto s = hw.device_uid(id, v);
  auto r = read_cfstring(s, v);
  if (!r) return std::unexpected(with_context("Failed to read device UID", r.error()));
  return r;
}

std::expected<InputTransport, MacAudioError> device_transport_kind(platform::AudioDevices& hw,
                                                                   std::uint32_t id) {
  std::uint32_t code = 0;
  if (auto s = hw.transport_type(id, code))
    return std::unexpected(
        with_context("Failed to read transport type",
                     MacAudioError{"AudioObjectGetPropertyData returned " + std::to_string(s), {}}));
  return transport_from_code(code);
}

std::expected<std::vector<MacAudioDevice>, MacAudioError> list_input_devices(platform::AudioDevices& hw) {
  std::vector<platform::AudioObjectId> ids;
  if (auto s = hw.device_ids(ids))
    return std::unexpected(status_error("AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices)", s));
  std::vector<MacAudioDevice> out;
  for (auto id : ids) {
    if (id == 0) continue;
    auto has = device_has_input_streams(hw, id);
    if (!has) return std::unexpected(has.error());
    if (!*has) continue;
    auto dev = read_device(hw, id);
    if (!dev) return std::unexpected(dev.error());
    out.push_back(std::move(*dev));
  }
  return out;
}

std::expected<std::optional<MacAudioDevice>, MacAudioError> get_default_input_device(
    platform::AudioDevices& hw) {
  platform::AudioObjectId id = 0;
  if (auto s = hw.default_input_device(id))
    return std::unexpected(
        status_error("AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultInputDevice)", s));
  if (id == 0) return std::optional<MacAudioDevice>{};
  auto has = device_has_input_streams(hw, id);
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::optional<MacAudioDevice>{};
  auto dev = read_device(hw, id);
  if (!dev) return std::unexpected(dev.error());
  return std::optional<MacAudioDevice>(std::move(*dev));
}

std::expected<std::string, MacAudioError> get_default_output_device_uid(platform::AudioDevices& hw) {
  platform::AudioObjectId id = 0;
  if (auto s = hw.default_output_device(id))
    return std::unexpected(
        status_error("AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultOutputDevice)", s));
  if (id == 0) return std::unexpected(MacAudioError{"No default output device available", {}});
  return device_uid(hw, id);
}

std::optional<AutomaticInputSelection> resolve_automatic_input_selection(
    const std::vector<MacAudioDevice>& devices, const std::optional<MacAudioDevice>& def) {
  std::optional<MacAudioDevice> start = def;
  if (!start && !devices.empty()) start = devices.front();
  if (!start) return std::nullopt;
  auto k = start->transport.kind;
  if (k == InputTransportKind::Bluetooth || k == InputTransportKind::BluetoothLe) {
    for (const auto& d : devices)
      if (d.transport.kind == InputTransportKind::BuiltIn) return AutomaticInputSelection{d, *start, true};
  }
  return AutomaticInputSelection{*start, *start, false};
}

std::optional<InputVolumeInfo> get_input_volume_info(platform::AudioDevices& hw, std::uint32_t device_id) {
  for (std::uint32_t element = 0; element <= 4; ++element) {
    float v = 0;
    if (hw.input_volume_scalar(device_id, element, v) == platform::kAudioNoError)
      return InputVolumeInfo{element, v};
  }
  return std::nullopt;
}

}  // namespace tivro::audio::macos
