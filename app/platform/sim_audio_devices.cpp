#include "app/platform/sim_audio_devices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "core/enum_text.h"

namespace tivro::platform {

const char* sample_format_name(SampleFormat f) {
  static constexpr auto kTexts =
      core::make_enum_texts<SampleFormat>("SampleFormat", "f32", "i16", "u16", "i32", "u8");
  return kTexts.text(f).data();
}

// ---------------------------------------------------------------------------------------------
// Signals

SimSignal SimSignal::silence() {
  return SimSignal{};
}

SimSignal SimSignal::sine(float frequency_hz, float amplitude, std::uint32_t sample_rate) {
  SimSignal s;
  s.kind_ = Kind::Sine;
  s.frequency_ = frequency_hz;
  s.amplitude_ = amplitude;
  s.rate_ = sample_rate;
  return s;
}

SimSignal SimSignal::samples(std::vector<float> interleaved, std::uint16_t channels,
                             std::uint32_t sample_rate, bool loop) {
  SimSignal s;
  s.kind_ = Kind::Samples;
  s.channels_ = std::max<std::uint16_t>(channels, 1);
  s.rate_ = std::max<std::uint32_t>(sample_rate, 1);
  s.loop_ = loop;
  s.data_ = std::make_shared<const std::vector<float>>(std::move(interleaved));
  return s;
}

namespace {
template <class T>
T read_le(const unsigned char* p) {
  T v{};
  std::memcpy(&v, p, sizeof(T));
  return v;
}
}  // namespace

std::expected<SimSignal, std::string> SimSignal::wav_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Cannot open WAV file " + path);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::unexpected("Not a RIFF/WAVE file: " + path);
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t data_len = 0;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t len = read_le<std::uint32_t>(&bytes[pos + 4]);
    const unsigned char* body = &bytes[pos + 8];
    std::size_t avail = bytes.size() - (pos + 8);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && len >= 16 && avail >= 16) {
      format = read_le<std::uint16_t>(body);
      channels = read_le<std::uint16_t>(body + 2);
      rate = read_le<std::uint32_t>(body + 4);
      bits = read_le<std::uint16_t>(body + 14);
      if (format == 0xFFFE && len >= 26 && avail >= 26) format = read_le<std::uint16_t>(body + 24);
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      data = body;
      data_len = std::min<std::size_t>(len, avail);
    }
    pos += 8 + std::size_t(len) + (len & 1);
  }
  if (!data || channels == 0 || rate == 0) return std::unexpected("WAV file has no audio: " + path);
  std::vector<float> out;
  std::size_t width = bits / 8;
  if (width == 0) return std::unexpected("Unsupported WAV sample size in " + path);
  out.reserve(data_len / width);
  for (std::size_t i = 0; i + width <= data_len; i += width) {
    const unsigned char* p = data + i;
    if (format == 3 && bits == 32) {
      out.push_back(read_le<float>(p));
    } else if (format == 1 && bits == 16) {
      out.push_back(read_le<std::int16_t>(p) / 32768.0f);
    } else if (format == 1 && bits == 8) {
      out.push_back((int(p[0]) - 128) / 128.0f);
    } else if (format == 1 && bits == 24) {
      std::int32_t v = (std::int32_t(p[0]) << 8) | (std::int32_t(p[1]) << 16) | (std::int32_t(p[2]) << 24);
      out.push_back(float(v >> 8) / 8388608.0f);
    } else if (format == 1 && bits == 32) {
      out.push_back(float(read_le<std::int32_t>(p)) / 2147483648.0f);
    } else {
      return std::unexpected("Unsupported WAV encoding in " + path);
    }
  }
  return samples(std::move(out), channels, rate);
}

SimSignal& SimSignal::with_channel_gains(std::vector<float> gains) {
  gains_ = std::move(gains);
  return *this;
}

float SimSignal::at(std::uint64_t frame, std::uint32_t rate, std::uint16_t channel) const {
  float gain = channel < gains_.size() ? gains_[channel] : 1.0f;
  switch (kind_) {
    case Kind::Silence:
      return 0.0f;
    case Kind::Sine: {
      double t = double(frame) / double(std::max<std::uint32_t>(rate, 1));
      return gain * amplitude_ * float(std::sin(2.0 * std::numbers::pi * frequency_ * t));
    }
    case Kind::Samples: {
      std::uint64_t frames = data_->size() / channels_;
      if (frames == 0) return 0.0f;
      std::uint64_t src = frame * rate_ / std::max<std::uint32_t>(rate, 1);
      if (src >= frames) {
        if (!loop_) return 0.0f;
        src %= frames;
      }
      std::uint16_t c = std::min<std::uint16_t>(channel, channels_ - 1);
      return gain * (*data_)[src * channels_ + c];
    }
  }
  return 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Streams

struct SimAudioDevices::StreamState {
  SimAudioDevices* owner = nullptr;
  AudioObjectId device = 0;
  StreamConfig config;
  std::uint32_t buffer_frames = 512;
  SampleFormat format = SampleFormat::F32;
  InputDataCallback on_data;
  StreamErrorCallback on_error;

  std::mutex mutex;
  bool playing = false;
  bool closed = false;
  bool dead = false;  // the device vanished or a script stopped delivery
  std::uint64_t frame = 0;
  std::uint64_t buffers = 0;
  core::Timer timer;
};

class SimInputStream final : public InputStream {
 public:
  explicit SimInputStream(std::shared_ptr<SimAudioDevices::StreamState> state) : state_(std::move(state)) {}
  ~SimInputStream() override {
    core::Timer timer;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->playing = false;
      timer = std::move(state_->timer);
    }
    timer.cancel();  // waits for a delivery in progress on another thread
  }

  std::expected<void, std::string> play() override {
    {
      std::lock_guard lock(state_->owner->mutex_);
      if (auto e = std::exchange(state_->owner->next_play_error_, std::nullopt)) return std::unexpected(*e);
    }
    {
      std::lock_guard lock(state_->mutex);
      if (state_->playing) return {};
      state_->playing = true;
    }
    state_->owner->schedule(state_);
    return {};
  }

  std::expected<void, std::string> pause() override {
    {
      std::lock_guard lock(state_->owner->mutex_);
      if (auto e = std::exchange(state_->owner->next_pause_error_, std::nullopt)) return std::unexpected(*e);
    }
    core::Timer timer;
    {
      std::lock_guard lock(state_->mutex);
      state_->playing = false;
      timer = std::move(state_->timer);
    }
    timer.cancel();
    return {};
  }

 private:
  std::shared_ptr<SimAudioDevices::StreamState> state_;
};

SimAudioDevices::SimAudioDevices(core::Clock& clock) : clock_(clock) {}

SimAudioDevices::~SimAudioDevices() {
  std::vector<std::shared_ptr<StreamState>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : streams_)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) {
    core::Timer timer;
    {
      std::lock_guard lock(s->mutex);
      s->dead = true;
      timer = std::move(s->timer);
    }
    timer.cancel();
  }
}

void SimAudioDevices::schedule(const std::shared_ptr<StreamState>& state) {
  std::lock_guard lock(state->mutex);
  if (!state->playing || state->closed || state->dead) return;
  auto period = std::chrono::nanoseconds(std::int64_t(state->buffer_frames) * 1'000'000'000LL /
                                         std::max<std::uint32_t>(state->config.sample_rate, 1));
  std::weak_ptr<StreamState> weak = state;
  state->timer = clock_.call_after(period, [this, weak] {
    if (auto s = weak.lock()) deliver(s);
  });
}

void SimAudioDevices::deliver(const std::shared_ptr<StreamState>& state) {
  SimSignal signal;
  std::optional<ErrorScript> fire;
  {
    std::lock_guard lock(mutex_);
    const Entry* e = find(state->device);
    if (!e || !e->present) return;
    signal = e->device.signal;
    std::lock_guard slock(state->mutex);
    if (!state->playing || state->closed || state->dead) return;
    auto it = error_scripts_.find(state->device);
    if (it != error_scripts_.end() && state->buffers >= it->second.after_buffers) {
      fire = it->second;
      error_scripts_.erase(it);
      if (fire->stop_delivery || fire->vanish) state->dead = true;
    }
  }
  if (fire) {
    if (fire->vanish) {
      remove_device(state->device);
      return;
    }
    if (state->on_error) state->on_error(fire->error);
    if (fire->stop_delivery) return;
  }

  std::uint64_t start;
  {
    std::lock_guard slock(state->mutex);
    if (!state->playing || state->closed || state->dead) return;
    start = state->frame;
    state->frame += state->buffer_frames;
    ++state->buffers;
  }
  const std::uint16_t ch = std::max<std::uint16_t>(state->config.channels, 1);
  const std::size_t n = std::size_t(state->buffer_frames) * ch;
  std::vector<float> f(n);
  for (std::uint32_t i = 0; i < state->buffer_frames; ++i)
    for (std::uint16_t c = 0; c < ch; ++c)
      f[std::size_t(i) * ch + c] = signal.at(start + i, state->config.sample_rate, c);

  auto to_i16 = [](float x) {
    long v = std::lround(double(x) * 32768.0);
    return std::int16_t(std::clamp<long>(v, -32768, 32767));
  };
  switch (state->format) {
    case SampleFormat::F32:
      state->on_data(InputBuffer{std::span<const float>(f)});
      break;
    case SampleFormat::I16: {
      std::vector<std::int16_t> b(n);
      for (std::size_t i = 0; i < n; ++i) b[i] = to_i16(f[i]);
      state->on_data(InputBuffer{std::span<const std::int16_t>(b)});
      break;
    }
    case SampleFormat::U16: {
      std::vector<std::uint16_t> b(n);
      for (std::size_t i = 0; i < n; ++i) b[i] = std::uint16_t(int(to_i16(f[i])) + 32768);
      state->on_data(InputBuffer{std::span<const std::uint16_t>(b)});
      break;
    }
    default:
      break;
  }
  {
    std::lock_guard lock(mutex_);
    ++buffers_delivered_;
  }
  schedule(state);
}

// ---------------------------------------------------------------------------------------------
// World set-up

AudioObjectId SimAudioDevices::add_device(SimAudioDevice device) {
  AudioObjectId id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (!device.uid) device.uid = "sim-uid-" + std::to_string(id);
    devices_[id] = Entry{std::move(device)};
    order_.push_back(id);
  }
  notify(AudioDeviceChange::Added, id);
  return id;
}

void SimAudioDevices::remove_device(AudioObjectId id) {
  std::vector<std::shared_ptr<StreamState>> affected;
  bool was_default = false;
  {
    std::lock_guard lock(mutex_);
    Entry* e = find(id);
    if (!e || !e->present) return;
    e->present = false;
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    if (default_input_ == id) {
      default_input_ = 0;
      was_default = true;
    }
    if (default_output_ == id) default_output_ = 0;
    for (auto& w : streams_)
      if (auto s = w.lock(); s && s->device == id) affected.push_back(std::move(s));
  }
  for (auto& s : affected) {
    bool report;
    {
      std::lock_guard lock(s->mutex);
      report = !s->closed;
      s->dead = true;
    }
    if (report && s->on_error) s->on_error("The audio input device is no longer available");
  }
  notify(AudioDeviceChange::Removed, id);
  if (was_default) notify(AudioDeviceChange::DefaultInputChanged, 0);
}

void SimAudioDevices::set_default_input(AudioObjectId id) {
  {
    std::lock_guard lock(mutex_);
    default_input_ = id;
  }
  notify(AudioDeviceChange::DefaultInputChanged, id);
}

void SimAudioDevices::set_default_output(AudioObjectId id) {
  {
    std::lock_guard lock(mutex_);
    default_output_ = id;
  }
  notify(AudioDeviceChange::DefaultOutputChanged, id);
}

void SimAudioDevices::set_signal(AudioObjectId id, SimSignal signal) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(id)) e->device.signal = std::move(signal);
}

void SimAudioDevices::set_supported_configs(AudioObjectId id,
                                            std::optional<std::vector<SupportedInputConfigRange>> ranges) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(id)) e->device.supported = std::move(ranges);
}

void SimAudioDevices::set_default_config(AudioObjectId id, DefaultInputConfig config) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(id)) e->device.default_config = config;
}

void SimAudioDevices::script_status(SimHalCall call, OsStatus status, AudioObjectId id) {
  std::lock_guard lock(mutex_);
  if (status == kAudioNoError)
    statuses_.erase({call, id});
  else
    statuses_[{call, id}] = status;
}

void SimAudioDevices::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

void SimAudioDevices::fail_default_config(AudioObjectId id, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (Entry* e = find(id)) e->default_config_error = std::move(error);
}

void SimAudioDevices::fail_next_build(std::string error) {
  std::lock_guard lock(mutex_);
  next_build_error_ = std::move(error);
}

void SimAudioDevices::fail_next_play(std::string error) {
  std::lock_guard lock(mutex_);
  next_play_error_ = std::move(error);
}

void SimAudioDevices::fail_next_pause(std::string error) {
  std::lock_guard lock(mutex_);
  next_pause_error_ = std::move(error);
}

void SimAudioDevices::script_stream_error(AudioObjectId id, std::uint64_t after_buffers, std::string error,
                                          bool stop_delivery) {
  std::lock_guard lock(mutex_);
  error_scripts_[id] = ErrorScript{after_buffers, std::move(error), stop_delivery, false};
}

void SimAudioDevices::vanish_after(AudioObjectId id, std::uint64_t after_buffers) {
  std::lock_guard lock(mutex_);
  error_scripts_[id] = ErrorScript{after_buffers, {}, true, true};
}

// ---------------------------------------------------------------------------------------------
// Inspection

std::size_t SimAudioDevices::streams_built(AudioObjectId id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  return e ? e->streams_built : 0;
}

std::size_t SimAudioDevices::config_queries(AudioObjectId id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  return e ? e->config_queries : 0;
}

std::size_t SimAudioDevices::open_streams() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& w : streams_)
    if (auto s = w.lock()) {
      std::lock_guard slock(s->mutex);
      if (!s->closed) ++n;
    }
  return n;
}

std::size_t SimAudioDevices::playing_streams() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& w : streams_)
    if (auto s = w.lock()) {
      std::lock_guard slock(s->mutex);
      if (!s->closed && s->playing && !s->dead) ++n;
    }
  return n;
}

std::vector<StreamConfig> SimAudioDevices::built_configs(AudioObjectId id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  return e ? e->configs : std::vector<StreamConfig>{};
}

std::vector<SampleFormat> SimAudioDevices::built_formats(AudioObjectId id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  return e ? e->formats : std::vector<SampleFormat>{};
}

std::uint64_t SimAudioDevices::buffers_delivered() const {
  std::lock_guard lock(mutex_);
  return buffers_delivered_;
}

// ---------------------------------------------------------------------------------------------
// Object model

SimAudioDevices::Entry* SimAudioDevices::find(AudioObjectId id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

const SimAudioDevices::Entry* SimAudioDevices::find(AudioObjectId id) const {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

OsStatus SimAudioDevices::scripted(SimHalCall call, AudioObjectId id) const {
  if (auto it = statuses_.find({call, id}); it != statuses_.end()) return it->second;
  if (auto it = statuses_.find({call, 0}); it != statuses_.end()) return it->second;
  return kAudioNoError;
}

OsStatus SimAudioDevices::device_ids(std::vector<AudioObjectId>& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::DeviceIds, 0)) return s;
  out = order_;
  return kAudioNoError;
}

OsStatus SimAudioDevices::input_stream_count(AudioObjectId id, std::uint32_t& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::InputStreams, id)) return s;
  const Entry* e = find(id);
  if (!e || !e->present) return kAudioHardwareBadObjectError;
  out = e->device.input_streams;
  return kAudioNoError;
}

OsStatus SimAudioDevices::device_name(AudioObjectId id, std::optional<std::string>& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::Name, id)) return s;
  const Entry* e = find(id);
  if (!e || !e->present) return kAudioHardwareBadObjectError;
  out = e->device.name;
  return kAudioNoError;
}

OsStatus SimAudioDevices::device_uid(AudioObjectId id, std::optional<std::string>& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::Uid, id)) return s;
  const Entry* e = find(id);
  if (!e || !e->present) return kAudioHardwareBadObjectError;
  out = e->device.uid;
  return kAudioNoError;
}

OsStatus SimAudioDevices::transport_type(AudioObjectId id, std::uint32_t& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::Transport, id)) return s;
  const Entry* e = find(id);
  if (!e || !e->present) return kAudioHardwareBadObjectError;
  out = e->device.transport;
  return kAudioNoError;
}

OsStatus SimAudioDevices::default_input_device(AudioObjectId& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::DefaultInput, 0)) return s;
  out = default_input_;
  return kAudioNoError;
}

OsStatus SimAudioDevices::default_output_device(AudioObjectId& out) {
  std::lock_guard lock(mutex_);
  if (OsStatus s = scripted(SimHalCall::DefaultOutput, 0)) return s;
  out = default_output_;
  return kAudioNoError;
}

OsStatus SimAudioDevices::input_volume_scalar(AudioObjectId id, std::uint32_t element, float& out) {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id);
  if (!e || !e->present) return kAudioHardwareBadObjectError;
  auto it = e->device.input_volume.find(element);
  if (it == e->device.input_volume.end()) return kAudioHardwareUnknownPropertyError;
  out = it->second;
  return kAudioNoError;
}

// ---------------------------------------------------------------------------------------------
// Access layer

std::expected<std::vector<InputDeviceHandle>, std::string> SimAudioDevices::input_devices() {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return std::unexpected(*enumeration_error_);
  std::vector<InputDeviceHandle> out;
  for (AudioObjectId id : order_)
    if (devices_.at(id).device.input_streams > 0) out.push_back(handle_of(id));
  return out;
}

std::optional<InputDeviceHandle> SimAudioDevices::default_input() {
  std::lock_guard lock(mutex_);
  const Entry* e = find(default_input_);
  if (!e || !e->present || e->device.input_streams == 0) return std::nullopt;
  return handle_of(default_input_);
}

std::expected<std::string, std::string> SimAudioDevices::handle_name(InputDeviceHandle device) {
  std::lock_guard lock(mutex_);
  const Entry* e = find(id_of(device));
  if (!e || !e->present) return std::unexpected(std::string("The audio input device is no longer available"));
  if (!e->device.name_readable) return std::unexpected(std::string("Device name unavailable"));
  return e->device.name;
}

std::expected<DefaultInputConfig, std::string> SimAudioDevices::default_input_config(
    InputDeviceHandle device) {
  std::lock_guard lock(mutex_);
  Entry* e = find(id_of(device));
  if (!e || !e->present) return std::unexpected(std::string("The audio input device is no longer available"));
  ++e->config_queries;
  if (e->default_config_error) return std::unexpected(*e->default_config_error);
  return e->device.default_config;
}

std::expected<std::vector<SupportedInputConfigRange>, std::string> SimAudioDevices::supported_input_configs(
    InputDeviceHandle device) {
  std::lock_guard lock(mutex_);
  Entry* e = find(id_of(device));
  if (!e || !e->present) return std::unexpected(std::string("The audio input device is no longer available"));
  ++e->config_queries;
  if (!e->device.supported)
    return std::unexpected(std::string("Supported stream configurations unavailable"));
  return *e->device.supported;
}

std::expected<std::unique_ptr<InputStream>, std::string> SimAudioDevices::build_input_stream(
    InputDeviceHandle device, const StreamConfig& config, SampleFormat format, InputDataCallback on_data,
    StreamErrorCallback on_error) {
  auto built = build_locked(device, config, format, std::move(on_data), std::move(on_error));
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = build_hook_;
  }
  if (built && hook) hook();
  return built;
}

void SimAudioDevices::on_build(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  build_hook_ = std::move(hook);
}

std::expected<std::unique_ptr<InputStream>, std::string> SimAudioDevices::build_locked(
    InputDeviceHandle device, const StreamConfig& config, SampleFormat format, InputDataCallback on_data,
    StreamErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  Entry* e = find(id_of(device));
  if (!e || !e->present) return std::unexpected(std::string("The audio input device is no longer available"));
  if (auto err = std::exchange(next_build_error_, std::nullopt)) return std::unexpected(*err);
  if (format != SampleFormat::F32 && format != SampleFormat::I16 && format != SampleFormat::U16)
    return std::unexpected(std::string("Sample format not supported by this stream"));
  ++e->streams_built;
  e->configs.push_back(config);
  e->formats.push_back(format);
  auto state = std::make_shared<StreamState>();
  state->owner = this;
  state->device = id_of(device);
  state->config = config;
  state->format = format;
  state->buffer_frames = config.buffer_frames.value_or(
      e->device.default_config.buffer_size
          ? std::clamp<std::uint32_t>(512, e->device.default_config.buffer_size->min,
                                      e->device.default_config.buffer_size->max)
          : 512);
  if (state->buffer_frames == 0) state->buffer_frames = 512;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  std::erase_if(streams_, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  streams_.push_back(state);
  return std::unique_ptr<InputStream>(std::make_unique<SimInputStream>(std::move(state)));
}

// ---------------------------------------------------------------------------------------------
// Notifications

std::uint64_t SimAudioDevices::add_change_listener(AudioDeviceChangeListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[next_listener_] = std::move(listener);
  return next_listener_++;
}

void SimAudioDevices::remove_change_listener(std::uint64_t token) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(token);
}

void SimAudioDevices::notify(AudioDeviceChange change, AudioObjectId id) {
  std::vector<AudioDeviceChangeListener> copy;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [_, l] : listeners_) copy.push_back(l);
  }
  for (auto& l : copy) l(change, id);
}

}  // namespace tivro::platform
