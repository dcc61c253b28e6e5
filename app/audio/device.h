#pragma once
// The process's one input device manager: lists the input devices for the interface, resolves a
// request for a microphone (by name, by unique identifier, or automatically), keeps the explicit
// choice apart from the device in use, and watches for devices that appear and disappear.
// It opens no stream; the capture is handed the chosen device.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/audio/macos.h"
#include "app/platform/audio_devices.h"
#include "core/clock.h"

namespace tivro::audio::device {

struct AudioDeviceInfo {
  std::string name;
  std::optional<std::string> uid;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  bool is_default = false;
  bool is_selected = false;
  bool operator==(const AudioDeviceInfo&) const = default;
};
// {"name", "is_default", "sample_rate", "channels", "is_selected", "uid"} in that order.
std::string to_json_text(const AudioDeviceInfo& info);
std::string to_json_text(const std::vector<AudioDeviceInfo>& infos);

struct CurrentDeviceSnapshot {
  std::optional<std::string> name;
  platform::InputDeviceHandle device;
  std::optional<std::string> uid;
};

struct InputDeviceCandidate {
  std::string name;
  platform::InputDeviceHandle device;
  std::uint32_t default_channels = 0;
  std::uint32_t max_supported_channels = 0;
  std::uint32_t default_sample_rate = 0;
  bool exact_match = false;
};

struct DeviceChangeEvent {
  enum class Kind { Added, Removed, DefaultChanged } kind;
  std::string name;
  bool operator==(const DeviceChangeEvent&) const = default;
};

// The receiving end of the monitor's bounded event channel (room for 10 events). The sender waits
// while it is full; once this end is dropped events are discarded.
class DeviceEventReceiver {
 public:
  struct Shared;
  explicit DeviceEventReceiver(std::shared_ptr<Shared> shared);
  ~DeviceEventReceiver();
  DeviceEventReceiver(DeviceEventReceiver&&) noexcept = default;
  DeviceEventReceiver& operator=(DeviceEventReceiver&&) noexcept = default;

  enum class End { Closed, TimedOut };
  // Next event; Closed once the monitor has ended and every queued event was taken.
  std::expected<DeviceChangeEvent, End> recv_for(core::Clock& clock, core::Clock::duration limit);
  std::optional<DeviceChangeEvent> try_recv();

 private:
  std::shared_ptr<Shared> shared_;
};

const macos::MacAudioDevice* find_input_device_by_name(const std::vector<macos::MacAudioDevice>& devices,
                                                       std::string_view name);
std::optional<std::string> input_device_name_for_uid(const std::vector<macos::MacAudioDevice>& devices,
                                                     std::string_view uid);
std::vector<macos::MacAudioDevice> user_selectable(const std::vector<macos::MacAudioDevice>& devices);
std::optional<macos::AutomaticInputSelection> automatic_input_choice(
    platform::AudioDevices& hw, const std::vector<macos::MacAudioDevice>& all);
// Among same-named devices, the exact name wins, then the richer default configuration.
std::optional<std::pair<std::string, platform::InputDeviceHandle>> resolve_duplicate_input_device(
    platform::AudioDevices& hw,
    const std::vector<std::pair<std::string, platform::InputDeviceHandle>>& devices,
    std::string_view requested_name);
// The access layer's input devices with their names ("Unknown" when unreadable).
std::expected<std::vector<std::pair<std::string, platform::InputDeviceHandle>>, std::string> enumerate_named(
    platform::AudioDevices& hw);

class DeviceManager {
 public:
  DeviceManager(std::shared_ptr<platform::AudioDevices> hw, core::Clock& clock);
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  std::expected<std::vector<AudioDeviceInfo>, std::string> list_devices();
  std::expected<void, std::string> select_device(const std::optional<std::string>& name,
                                                 const std::optional<std::string>& uid);
  std::expected<platform::InputDeviceHandle, std::string> get_current_device() const;
  std::expected<CurrentDeviceSnapshot, std::string> get_current_device_snapshot() const;
  std::expected<std::optional<std::pair<std::string, std::optional<std::string>>>, std::string>
  current_device_labels();

  // Polls the devices every `interval` on the clock. One monitor runs at a time: a new start ends
  // the previous monitor (its receiver sees the end) before it begins.
  DeviceEventReceiver start_monitoring(core::Clock::duration interval);
  // Ends the monitor; it finishes the poll in progress, if any, and stops before its next poll.
  void stop_monitoring();
  void stop_stream();
  bool monitoring_active() const { return monitoring_active_->load(); }

  std::optional<std::string> selected_device_name() const;
  std::optional<std::string> selected_device_uid() const;

 private:
  template <class T>
  struct Guarded {
    mutable std::shared_mutex mutex;
    T value{};
    T get() const {
      std::shared_lock l(mutex);
      return value;
    }
    void set(T v) {
      std::unique_lock l(mutex);
      value = std::move(v);
    }
  };

  std::shared_ptr<platform::AudioDevices> hw_;
  core::Clock& clock_;
  Guarded<std::optional<platform::InputDeviceHandle>> current_device_;
  Guarded<std::optional<std::string>> current_device_name_;
  Guarded<std::optional<std::string>> current_device_uid_;
  std::shared_ptr<Guarded<std::optional<std::string>>> selected_device_name_;
  std::shared_ptr<Guarded<std::optional<std::string>>> selected_device_uid_;
  std::shared_ptr<std::atomic<bool>> monitoring_active_;

  std::mutex monitor_mutex_;
  std::jthread monitor_;
};

}  // namespace tivro::audio::device
