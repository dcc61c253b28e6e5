#include "app/audio/device.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/channel.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::audio::device {

namespace {
TIVRO_DEFINE_LOGGER("tivro::audio::device");

std::string opt_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

std::string transport_label(const macos::MacAudioDevice& d) {
  return macos::as_str(d.transport.kind);
}

std::vector<macos::MacAudioDevice> core_audio_list(platform::AudioDevices& hw) {
  auto list = macos::list_input_devices(hw);
  if (!list) return {};
  return std::move(*list);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Event channel

struct DeviceEventReceiver::Shared {
  static constexpr std::size_t kCapacity = 10;
  core::BoundedChannel<DeviceChangeEvent> channel{kCapacity};
};

DeviceEventReceiver::DeviceEventReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

DeviceEventReceiver::~DeviceEventReceiver() {
  if (shared_) shared_->channel.stop_receiving();
}

std::expected<DeviceChangeEvent, DeviceEventReceiver::End> DeviceEventReceiver::recv_for(
    core::Clock& clock, core::Clock::duration limit) {
  auto event = shared_->channel.recv_for(clock, limit);
  if (event) return std::move(*event);
  return std::unexpected(event.error() == core::RecvError::Closed ? End::Closed : End::TimedOut);
}

std::optional<DeviceChangeEvent> DeviceEventReceiver::try_recv() {
  return shared_->channel.try_recv();
}

namespace {
// Waits while the channel is full; drops the event when the receiver is gone. False when stopped.
bool send_event(DeviceEventReceiver::Shared& ch, core::Clock& clock, DeviceChangeEvent ev,
                std::stop_token stop) {
  auto sent = ch.channel.send_until(clock, core::Clock::time_point::max(), std::move(ev), stop);
  return sent || sent.error() == core::SendError::Closed;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

std::string to_json_text(const AudioDeviceInfo& info) {
  nlohmann::ordered_json j;
  j["name"] = info.name;
  j["is_default"] = info.is_default;
  j["sample_rate"] = info.sample_rate;
  j["channels"] = info.channels;
  j["is_selected"] = info.is_selected;
  j["uid"] = core::json_or_null(info.uid);
  return j.dump();
}

std::string to_json_text(const std::vector<AudioDeviceInfo>& infos) {
  std::string out = "[";
  for (std::size_t i = 0; i < infos.size(); ++i) out += (i ? "," : "") + to_json_text(infos[i]);
  return out + "]";
}

const macos::MacAudioDevice* find_input_device_by_name(const std::vector<macos::MacAudioDevice>& devices,
                                                       std::string_view name) {
  for (const auto& d : devices)
    if (d.name == name) return &d;
  for (const auto& d : devices)
    if (core::ascii_iequals(d.name, name)) return &d;
  return nullptr;
}

std::optional<std::string> input_device_name_for_uid(const std::vector<macos::MacAudioDevice>& devices,
                                                     std::string_view uid) {
  for (const auto& d : devices)
    if (d.uid == uid) return d.name;
  return std::nullopt;
}

std::vector<macos::MacAudioDevice> user_selectable(const std::vector<macos::MacAudioDevice>& devices) {
  std::vector<macos::MacAudioDevice> out;
  for (const auto& d : devices)
    if (d.is_user_selectable_input()) out.push_back(d);
  return out;
}

std::optional<macos::AutomaticInputSelection> automatic_input_choice(
    platform::AudioDevices& hw, const std::vector<macos::MacAudioDevice>& all) {
  auto subset = user_selectable(all);
  if (subset.empty()) return std::nullopt;
  std::optional<macos::MacAudioDevice> def;
  if (auto d = macos::get_default_input_device(hw); d && *d && (*d)->is_user_selectable_input()) def = **d;
  return macos::resolve_automatic_input_selection(subset, def);
}

std::expected<std::vector<std::pair<std::string, platform::InputDeviceHandle>>, DeviceError> enumerate_named(
    platform::AudioDevices& hw) {
  auto handles = hw.input_devices();
  if (!handles) return std::unexpected(core::rekind(DeviceErrorKind::Backend, handles.error()));
  std::vector<std::pair<std::string, platform::InputDeviceHandle>> out;
  for (auto h : *handles) {
    auto n = hw.handle_name(h);
    out.emplace_back(n ? *n : std::string("Unknown"), h);
  }
  return out;
}

std::optional<std::pair<std::string, platform::InputDeviceHandle>> resolve_duplicate_input_device(
    platform::AudioDevices& hw,
    const std::vector<std::pair<std::string, platform::InputDeviceHandle>>& devices,
    std::string_view requested) {
  std::vector<InputDeviceCandidate> cands;
  for (const auto& [name, handle] : devices) {
    if (name != requested && !core::ascii_iequals(name, requested)) continue;
    InputDeviceCandidate c{name, handle};
    if (auto d = hw.default_input_config(handle)) {
      c.default_channels = d->channels;
      c.default_sample_rate = d->sample_rate;
    }
    c.max_supported_channels = c.default_channels;
    if (auto r = hw.supported_input_configs(handle); r && !r->empty()) {
      std::uint32_t m = 0;
      for (const auto& range : *r) m = std::max<std::uint32_t>(m, range.channels);
      c.max_supported_channels = m;
    }
    c.exact_match = name == requested;
    cands.push_back(std::move(c));
  }
  if (cands.empty()) return std::nullopt;
  if (cands.size() == 1) return std::pair{cands[0].name, cands[0].device};
  std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) {
    if (a.exact_match != b.exact_match) return a.exact_match;
    if (a.default_channels != b.default_channels) return a.default_channels > b.default_channels;
    if (a.max_supported_channels != b.max_supported_channels)
      return a.max_supported_channels > b.max_supported_channels;
    return a.default_sample_rate > b.default_sample_rate;
  });
  std::string listed;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const auto& c = cands[i];
    listed += (i ? ", " : "") + c.name + " [default=" + std::to_string(c.default_channels) + "ch@" +
              std::to_string(c.default_sample_rate) +
              "Hz max_supported=" + std::to_string(c.max_supported_channels) +
              "ch exact_match=" + (c.exact_match ? "true" : "false") + "]";
  }
  logger()->info(
      "Resolved duplicate input device labels by stream-profile ranking requested_name={} chosen={} "
      "candidates=[{}]",
      requested, cands[0].name, listed);
  return std::pair{cands[0].name, cands[0].device};
}

// ---------------------------------------------------------------------------------------------
// Manager

DeviceManager::DeviceManager(std::shared_ptr<platform::AudioDevices> hw, core::Clock& clock)
    : hw_(std::move(hw)),
      clock_(clock),
      selected_device_name_(std::make_shared<Guarded<std::optional<std::string>>>()),
      selected_device_uid_(std::make_shared<Guarded<std::optional<std::string>>>()),
      monitoring_active_(std::make_shared<std::atomic<bool>>(false)) {}

DeviceManager::~DeviceManager() {
  try {
    stop_monitoring();
    stop_stream();
  } catch (const std::exception& e) {
    logger()->error("DeviceManager drop panicked during shutdown: {}", e.what());
  } catch (...) {
    logger()->error("DeviceManager drop panicked during shutdown: unknown failure");
  }
}

std::optional<std::string> DeviceManager::selected_device_name() const {
  return selected_device_name_->get();
}
std::optional<std::string> DeviceManager::selected_device_uid() const {
  return selected_device_uid_->get();
}

std::expected<std::vector<AudioDeviceInfo>, DeviceError> DeviceManager::list_devices() {
  std::string default_name;
  if (auto d = hw_->default_input())
    if (auto n = hw_->handle_name(*d)) default_name = *n;
  auto sel_name = selected_device_name_->get();
  auto sel_uid = selected_device_uid_->get();
  auto subset = user_selectable(core_audio_list(*hw_));
  auto devices = enumerate_named(*hw_);
  if (!devices) return std::unexpected(devices.error());
  std::vector<AudioDeviceInfo> out;
  for (const auto& [name, handle] : *devices) {
    const macos::MacAudioDevice* match = find_input_device_by_name(subset, name);
    if (!subset.empty() && !match) {
      logger()->debug("Skipping non-user-facing macOS audio input from selector device_name={}", name);
      continue;
    }
    AudioDeviceInfo info;
    info.name = name;
    if (match) info.uid = match->uid;
    info.is_selected = (sel_uid && info.uid && *sel_uid == *info.uid) || (sel_name && *sel_name == name);
    info.is_default = name == default_name;
    out.push_back(std::move(info));
  }
  if (std::none_of(out.begin(), out.end(), [](const auto& i) { return i.is_selected; })) {
    if (sel_name)
      logger()->warn("Previously selected audio device {} is unavailable. Falling back to default.",
                     opt_text(sel_name));
    for (auto& i : out)
      if (i.name == default_name) {
        i.is_selected = true;
        break;
      }
  }
  return out;
}

std::expected<void, DeviceError> DeviceManager::select_device(const std::optional<std::string>& name,
                                                              const std::optional<std::string>& uid) {
  logger()->info("Selecting device with name {} and uid {}", opt_text(name), opt_text(uid));
  auto sel_name = selected_device_name_->get();
  auto sel_uid = selected_device_uid_->get();
  const bool remembered = sel_name.has_value() || sel_uid.has_value();

  if (auto snap = get_current_device_snapshot()) {
    bool keep = false;
    if (uid) {
      keep = remembered && snap->uid && *snap->uid == *uid;
    } else if (name) {
      keep = remembered && snap->name && core::ascii_iequals(*snap->name, *name);
    } else {
      keep = !remembered && snap->name.has_value();
    }
    if (keep) {
      logger()->info("Reusing cached audio device selection '{}' (uid: {})", snap->name.value_or("Unknown"),
                     opt_text(snap->uid));
      return {};
    }
  }

  std::optional<std::string> requested_name = name;
  std::optional<std::string> requested_uid = uid;
  auto devices = enumerate_named(*hw_);
  if (!devices) return std::unexpected(devices.error());
  auto all = core_audio_list(*hw_);
  auto subset = user_selectable(all);

  if (requested_uid)
    if (auto n = input_device_name_for_uid(all, *requested_uid)) requested_name = *n;

  if (name || uid) {
    const macos::MacAudioDevice* target = nullptr;
    if (requested_uid)
      for (const auto& d : subset)
        if (d.uid == *requested_uid) {
          target = &d;
          break;
        }
    if (!target && requested_name) target = find_input_device_by_name(subset, *requested_name);
    if (target) {
      requested_name = target->name;
      requested_uid = target->uid;
    } else if (!subset.empty()) {
      std::string label = name ? *name : requested_name ? *requested_name : uid ? *uid : "Unknown";
      return core::fail(
          DeviceErrorKind::Hidden,
          "Requested audio input '" + label +
              "' is a virtual or transient macOS device and is hidden from microphone selection");
    }
  } else if (auto choice = automatic_input_choice(*hw_, all)) {
    requested_name = choice->device.name;
    requested_uid = choice->device.uid;
    if (choice->prefers_built_in)
      logger()->info(
          "Automatic mic selection prefers a built-in input over the Bluetooth default to avoid "
          "low-bandwidth headset "
          "mode default_input={} default_transport={} chosen_input={} chosen_transport={}",
          choice->system_default.name, transport_label(choice->system_default), choice->device.name,
          transport_label(choice->device));
  }

  std::optional<platform::InputDeviceHandle> handle;
  std::optional<std::string> resolved_name;
  bool remember = false;
  if (requested_name) {
    if (auto w = resolve_duplicate_input_device(*hw_, *devices, *requested_name)) {
      handle = w->second;
      resolved_name = w->first;
      remember = name.has_value() || uid.has_value();
    }
  }
  if (!handle) {
    auto def = hw_->default_input();
    if (!def) return core::fail(DeviceErrorKind::NoDevice, "No default input device available");
    handle = *def;
    auto n = hw_->handle_name(*def);
    resolved_name = n ? *n : std::string();
    requested_name.reset();
    requested_uid.reset();
    remember = false;
  }
  std::string final_name;
  if (resolved_name && !resolved_name->empty()) {
    final_name = *resolved_name;
  } else if (auto n = hw_->handle_name(*handle); n && !n->empty()) {
    final_name = *n;
  } else if (requested_name) {
    final_name = *requested_name;
  } else {
    final_name = "Unknown";
  }
  if (!requested_uid)
    for (const auto& d : all)
      if (d.name == final_name) {
        requested_uid = d.uid;
        break;
      }

  current_device_.set(handle);
  current_device_name_.set(final_name);
  current_device_uid_.set(requested_uid);
  if (remember) {
    selected_device_name_->set(final_name);
    selected_device_uid_->set(requested_uid);
  } else {
    selected_device_name_->set(std::nullopt);
    selected_device_uid_->set(std::nullopt);
  }
  logger()->info("Resolved audio device selection to '{}' (uid: {})", final_name, opt_text(requested_uid));
  return {};
}

std::expected<platform::InputDeviceHandle, DeviceError> DeviceManager::get_current_device() const {
  auto d = current_device_.get();
  if (!d) return core::fail(DeviceErrorKind::NoDevice, "No device selected");
  return *d;
}

std::expected<CurrentDeviceSnapshot, DeviceError> DeviceManager::get_current_device_snapshot() const {
  auto d = get_current_device();
  if (!d) return std::unexpected(d.error());
  return CurrentDeviceSnapshot{current_device_name_.get(), *d, current_device_uid_.get()};
}

std::expected<std::optional<std::pair<std::string, std::optional<std::string>>>, DeviceError>
DeviceManager::current_device_labels() {
  using Labels = std::optional<std::pair<std::string, std::optional<std::string>>>;
  auto d = current_device_.get();
  if (!d) {
    auto choice = automatic_input_choice(*hw_, core_audio_list(*hw_));
    if (!choice) return Labels{};
    return Labels{std::pair{choice->device.name, std::optional<std::string>(choice->device.uid)}};
  }
  std::string name;
  if (auto n = current_device_name_.get()) {
    name = *n;
  } else if (auto hn = hw_->handle_name(*d)) {
    name = *hn;
  } else {
    name = "Unknown";
  }
  return Labels{std::pair{name, current_device_uid_.get()}};
}

DeviceEventReceiver DeviceManager::start_monitoring(core::Clock::duration interval) {
  std::lock_guard l(monitor_mutex_);
  if (monitor_.joinable()) {
    monitor_.request_stop();
    monitor_.join();
  }
  auto shared = std::make_shared<DeviceEventReceiver::Shared>();
  monitoring_active_->store(true);
  auto active = monitoring_active_;
  auto sel_name = selected_device_name_;
  auto sel_uid = selected_device_uid_;
  auto hw = hw_;
  core::Clock* clock = &clock_;
  monitor_ = std::jthread([=](std::stop_token stop) {
    std::vector<std::string> previous;
    std::optional<std::string> previous_effective;
    for (;;) {
      if (!active->load() || stop.stop_requested()) {
        logger()->debug("Device monitoring stopped");
        break;
      }
      if (!clock->sleep_for(interval, stop)) {
        logger()->debug("Device monitoring stopped");
        break;
      }
      auto all = core_audio_list(*hw);
      auto subset = user_selectable(all);
      std::vector<std::string> names;
      for (const auto& d : subset) names.push_back(d.name);
      auto sname = sel_name->get();
      auto suid = sel_uid->get();
      std::optional<std::string> effective;
      if (suid)
        for (const auto& d : subset)
          if (d.uid == *suid) {
            effective = d.name;
            break;
          }
      if (!effective && sname)
        if (auto m = find_input_device_by_name(subset, *sname)) effective = m->name;
      if (!effective)
        if (auto c = automatic_input_choice(*hw, all)) effective = c->device.name;
      bool ok = true;
      if (names != previous) {
        if (sname && std::find(names.begin(), names.end(), *sname) == names.end()) {
          logger()->warn("Selected device '{}' was removed", *sname);
          ok = ok && send_event(*shared, *clock, {DeviceChangeEvent::Kind::Removed, *sname}, stop);
        }
        for (const auto& n : names)
          if (ok && std::find(previous.begin(), previous.end(), n) == previous.end()) {
            logger()->info("New device detected: {}", n);
            ok = send_event(*shared, *clock, {DeviceChangeEvent::Kind::Added, n}, stop);
          }
        previous = names;
      }
      if (ok && effective != previous_effective) {
        if (effective) {
          logger()->info("Default device changed: {}", *effective);
          ok = send_event(*shared, *clock, {DeviceChangeEvent::Kind::DefaultChanged, *effective}, stop);
        }
        previous_effective = effective;
      }
      if (!ok) {
        logger()->debug("Device monitoring stopped");
        break;
      }
    }
    shared->channel.close();
  });
  return DeviceEventReceiver(std::move(shared));
}

void DeviceManager::stop_monitoring() {
  monitoring_active_->store(false);
  std::lock_guard l(monitor_mutex_);
  if (monitor_.joinable()) {
    monitor_.request_stop();
    monitor_.join();
  }
}

void DeviceManager::stop_stream() {
  logger()->info("Audio stream stopped");
}

}  // namespace tivro::audio::device
