#pragma once
// Audio hardware as the program sees it, in two views:
//  - the hardware object model: numbered device objects whose properties (name, unique identifier,
//    transport, input streams, defaults, input volume) are read with a status code, 0 for success and
//    the platform's own non-zero codes otherwise, because callers word their errors with that code;
//  - the device access layer: input device handles that can be named, asked for their default and
//    supported stream configurations, and opened as input streams that call a data callback with
//    each interleaved buffer (32-bit float, signed or unsigned 16-bit) and an error callback.
// Listeners learn when devices appear, disappear or the default input changes.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.h"

namespace tivro::platform {

using AudioObjectId = std::uint32_t;
using OsStatus = std::int32_t;

// Status codes of the hardware object model that callers may see.
inline constexpr OsStatus kAudioNoError = 0;
inline constexpr OsStatus kAudioHardwareBadObjectError = 0x216F626A;        // '!obj'
inline constexpr OsStatus kAudioHardwareUnknownPropertyError = 0x77686F3F;  // 'who?'
inline constexpr OsStatus kAudioHardwareBadDeviceError = 0x21646576;        // '!dev'
inline constexpr OsStatus kAudioHardwareUnspecifiedError = 0x77686174;      // 'what'

// Transport codes (four-character codes) as the hardware reports them.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
namespace transport_code {
inline constexpr std::uint32_t kUnknown = 0;
inline constexpr std::uint32_t kBuiltIn = fourcc("bltn");
inline constexpr std::uint32_t kAggregate = fourcc("grup");
inline constexpr std::uint32_t kVirtual = fourcc("virt");
inline constexpr std::uint32_t kPci = fourcc("pci ");
inline constexpr std::uint32_t kUsb = fourcc("usb ");
inline constexpr std::uint32_t kFireWire = fourcc("1394");
inline constexpr std::uint32_t kBluetooth = fourcc("blue");
inline constexpr std::uint32_t kBluetoothLe = fourcc("blea");
inline constexpr std::uint32_t kHdmi = fourcc("hdmi");
inline constexpr std::uint32_t kDisplayPort = fourcc("dprt");
inline constexpr std::uint32_t kAirPlay = fourcc("airp");
inline constexpr std::uint32_t kAvb = fourcc("eavb");
inline constexpr std::uint32_t kThunderbolt = fourcc("thun");
inline constexpr std::uint32_t kContinuityWired = fourcc("ccwd");
inline constexpr std::uint32_t kContinuityWireless = fourcc("ccwl");
}  // namespace transport_code

enum class SampleFormat { F32, I16, U16, I32, U8 };
const char* sample_format_name(SampleFormat f);

struct BufferFrameRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const BufferFrameRange&) const = default;
};

// A configuration the device can run: one channel count and format over a range of rates.
struct SupportedInputConfigRange {
  std::optional<BufferFrameRange> buffer_size;  // none when the device does not report one
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
  bool operator==(const SupportedInputConfigRange&) const = default;
};

struct DefaultInputConfig {
  std::optional<BufferFrameRange> buffer_size;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
  bool operator==(const DefaultInputConfig&) const = default;
};

// What a stream is built with. buffer_frames empty means the device's default buffer size.
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  std::optional<std::uint32_t> buffer_frames;
  bool operator==(const StreamConfig&) const = default;
};

// Failures of the device access layer. Gone: the device is no longer there. Unreadable: the device
// does not report what was asked (its name, its configurations). Unsupported: the stream cannot run
// as asked. Backend: the audio system refused the request.
enum class AudioDeviceErrorKind { Gone, Unreadable, Unsupported, Backend };
using AudioDeviceError = core::Error<AudioDeviceErrorKind>;

// One interleaved buffer handed to a data callback; its alternative is the stream's sample format.
using InputBuffer =
    std::variant<std::span<const float>, std::span<const std::int16_t>, std::span<const std::uint16_t>>;
using InputDataCallback = std::function<void(const InputBuffer&)>;
using StreamErrorCallback = std::function<void(const std::string& error)>;

// The handle of an input device in the access layer. Handles compare by identity.
struct InputDeviceHandle {
  std::uint64_t id = 0;
  bool operator==(const InputDeviceHandle&) const = default;
};

// A built input stream. Destroying it closes it: no callback runs after the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  [[nodiscard]] virtual std::expected<void, AudioDeviceError> play() = 0;
  [[nodiscard]] virtual std::expected<void, AudioDeviceError> pause() = 0;
};

enum class AudioDeviceChange { Added, Removed, DefaultInputChanged, DefaultOutputChanged };
using AudioDeviceChangeListener = std::function<void(AudioDeviceChange, AudioObjectId)>;

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  // --- hardware object model ---
  // Every device object, in the hardware's order.
  [[nodiscard]] virtual OsStatus device_ids(std::vector<AudioObjectId>& out) = 0;
  // Number of input streams of a device (0: it cannot record).
  [[nodiscard]] virtual OsStatus input_stream_count(AudioObjectId id, std::uint32_t& out) = 0;
  // Name and unique identifier; an empty optional with status 0 is a null string reference.
  [[nodiscard]] virtual OsStatus device_name(AudioObjectId id, std::optional<std::string>& out) = 0;
  [[nodiscard]] virtual OsStatus device_uid(AudioObjectId id, std::optional<std::string>& out) = 0;
  [[nodiscard]] virtual OsStatus transport_type(AudioObjectId id, std::uint32_t& out) = 0;
  // 0 when there is none.
  [[nodiscard]] virtual OsStatus default_input_device(AudioObjectId& out) = 0;
  [[nodiscard]] virtual OsStatus default_output_device(AudioObjectId& out) = 0;
  // Input volume scalar (0..1) on an element; non-zero when the element has no such control.
  [[nodiscard]] virtual OsStatus input_volume_scalar(AudioObjectId id, std::uint32_t element, float& out) = 0;

  // --- device access layer ---
  [[nodiscard]] virtual std::expected<std::vector<InputDeviceHandle>, AudioDeviceError> input_devices() = 0;
  virtual std::optional<InputDeviceHandle> default_input() = 0;
  [[nodiscard]] virtual std::expected<std::string, AudioDeviceError> handle_name(
      InputDeviceHandle device) = 0;
  [[nodiscard]] virtual std::expected<DefaultInputConfig, AudioDeviceError> default_input_config(
      InputDeviceHandle device) = 0;
  [[nodiscard]] virtual std::expected<std::vector<SupportedInputConfigRange>, AudioDeviceError>
  supported_input_configs(InputDeviceHandle device) = 0;
  // The callbacks run on the stream's own delivery thread, one buffer at a time.
  [[nodiscard]] virtual std::expected<std::unique_ptr<InputStream>, AudioDeviceError> build_input_stream(
      InputDeviceHandle device, const StreamConfig& config, SampleFormat format, InputDataCallback on_data,
      StreamErrorCallback on_error) = 0;

  // --- change notifications ---
  virtual std::uint64_t add_change_listener(AudioDeviceChangeListener listener) = 0;
  virtual void remove_change_listener(std::uint64_t token) = 0;
};

}  // namespace tivro::platform
