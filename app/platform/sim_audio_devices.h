#pragma once
// Simulated audio hardware: devices of every transport kind that tests add, remove and inspect, and
// input streams that deliver a generated signal or a WAV file through the real data callback, one
// buffer per buffer period of the injected clock (tests advance a SimClock to receive buffers).
// Failures are scripted: status codes of the object model, enumeration and configuration errors,
// stream build and play errors, stream errors and a device that vanishes mid-stream.

#include <map>
#include <mutex>

#include "app/platform/audio_devices.h"
#include "core/clock.h"

namespace tivro::platform {

// What a simulated microphone hears: frames of `channels` interleaved samples at `sample_rate`.
// A stream at another rate or channel count reads it by nearest frame and repeats the last channel.
// After a finite signal ends the microphone hears silence (or the signal again when `loop`).
class SimSignal {
 public:
  static SimSignal silence();
  static SimSignal sine(float frequency_hz, float amplitude, std::uint32_t sample_rate = 48000);
  static SimSignal samples(std::vector<float> interleaved, std::uint16_t channels, std::uint32_t sample_rate,
                           bool loop = false);
  // Reads a PCM (8/16/24/32-bit) or 32-bit float WAV file.
  [[nodiscard]] static std::expected<SimSignal, AudioDeviceError> wav_file(const std::string& path);

  // Multiplies each channel of the stream by its factor (missing channels keep 1.0), e.g. {1, -1}
  // for two channels in opposite phase.
  SimSignal& with_channel_gains(std::vector<float> gains);

  // Sample of stream frame `frame` (stream at `rate`) on channel `channel`.
  float at(std::uint64_t frame, std::uint32_t rate, std::uint16_t channel) const;

 private:
  enum class Kind { Silence, Sine, Samples } kind_ = Kind::Silence;
  float frequency_ = 0;
  float amplitude_ = 0;
  std::shared_ptr<const std::vector<float>> data_;
  std::uint16_t channels_ = 1;
  std::uint32_t rate_ = 48000;
  bool loop_ = false;
  std::vector<float> gains_;
};

struct SimAudioDevice {
  std::string name;
  std::optional<std::string> uid;  // generated ("sim-uid-<id>") when absent
  std::uint32_t transport = transport_code::kBuiltIn;
  std::uint32_t input_streams = 1;  // 0: an output-only device
  bool name_readable = true;        // false: the access layer cannot read the name
  DefaultInputConfig default_config{BufferFrameRange{64, 4096}, 48000, 1, SampleFormat::F32};
  // None: asking for the supported configurations fails.
  std::optional<std::vector<SupportedInputConfigRange>> supported =
      std::vector<SupportedInputConfigRange>{{BufferFrameRange{64, 4096}, 8000, 48000, 1, SampleFormat::F32}};
  std::map<std::uint32_t, float> input_volume;  // element -> scalar
  SimSignal signal = SimSignal::silence();
};

// The object-model calls whose status a test can script.
enum class SimHalCall { DeviceIds, InputStreams, Name, Uid, Transport, DefaultInput, DefaultOutput };

class SimAudioDevices final : public AudioDevices {
 public:
  explicit SimAudioDevices(core::Clock& clock);
  ~SimAudioDevices() override;

  // --- world set-up ---
  AudioObjectId add_device(SimAudioDevice device);
  // Unplugs a device: streams on it report an error and deliver nothing more.
  void remove_device(AudioObjectId id);
  void set_default_input(AudioObjectId id);  // 0: none
  void set_default_output(AudioObjectId id);
  void set_signal(AudioObjectId id, SimSignal signal);
  void set_supported_configs(AudioObjectId id, std::optional<std::vector<SupportedInputConfigRange>> ranges);
  void set_default_config(AudioObjectId id, DefaultInputConfig config);

  // --- scripted failures (the errors of the access layer come with kind Backend) ---
  // `id` 0 applies the status to every device; status 0 clears the script.
  void script_status(SimHalCall call, OsStatus status, AudioObjectId id = 0);
  void fail_enumeration(std::optional<std::string> error);
  void fail_default_config(AudioObjectId id, std::optional<std::string> error);
  void fail_next_build(std::string error);
  void fail_next_play(std::string error);
  void fail_next_pause(std::string error);
  // Runs inside every stream build (after the build succeeded, before it returns): a test can act
  // while a stream is being built.
  void on_build(std::function<void()> hook);
  // After `after_buffers` further buffers of the next stream on `id`, the error callback gets `error`;
  // with `stop_delivery` the stream delivers nothing more.
  void script_stream_error(AudioObjectId id, std::uint64_t after_buffers, std::string error,
                           bool stop_delivery);
  // The device is unplugged after `after_buffers` further buffers of its running stream.
  void vanish_after(AudioObjectId id, std::uint64_t after_buffers);

  // --- inspection ---
  std::size_t streams_built(AudioObjectId id) const;
  std::size_t config_queries(AudioObjectId id) const;  // default + supported configuration queries
  std::size_t open_streams() const;                    // built and not yet destroyed
  std::size_t playing_streams() const;
  std::vector<StreamConfig> built_configs(AudioObjectId id) const;
  std::vector<SampleFormat> built_formats(AudioObjectId id) const;
  std::uint64_t buffers_delivered() const;
  // Device id of an access-layer handle.
  static AudioObjectId id_of(InputDeviceHandle handle) { return static_cast<AudioObjectId>(handle.id); }
  static InputDeviceHandle handle_of(AudioObjectId id) { return InputDeviceHandle{id}; }

  // --- AudioDevices ---
  [[nodiscard]] OsStatus device_ids(std::vector<AudioObjectId>& out) override;
  [[nodiscard]] OsStatus input_stream_count(AudioObjectId id, std::uint32_t& out) override;
  [[nodiscard]] OsStatus device_name(AudioObjectId id, std::optional<std::string>& out) override;
  [[nodiscard]] OsStatus device_uid(AudioObjectId id, std::optional<std::string>& out) override;
  [[nodiscard]] OsStatus transport_type(AudioObjectId id, std::uint32_t& out) override;
  [[nodiscard]] OsStatus default_input_device(AudioObjectId& out) override;
  [[nodiscard]] OsStatus default_output_device(AudioObjectId& out) override;
  [[nodiscard]] OsStatus input_volume_scalar(AudioObjectId id, std::uint32_t element, float& out) override;
  [[nodiscard]] std::expected<std::vector<InputDeviceHandle>, AudioDeviceError> input_devices() override;
  std::optional<InputDeviceHandle> default_input() override;
  [[nodiscard]] std::expected<std::string, AudioDeviceError> handle_name(InputDeviceHandle device) override;
  [[nodiscard]] std::expected<DefaultInputConfig, AudioDeviceError> default_input_config(
      InputDeviceHandle device) override;
  [[nodiscard]] std::expected<std::vector<SupportedInputConfigRange>, AudioDeviceError>
  supported_input_configs(InputDeviceHandle device) override;
  [[nodiscard]] std::expected<std::unique_ptr<InputStream>, AudioDeviceError> build_input_stream(
      InputDeviceHandle device, const StreamConfig& config, SampleFormat format, InputDataCallback on_data,
      StreamErrorCallback on_error) override;
  std::uint64_t add_change_listener(AudioDeviceChangeListener listener) override;
  void remove_change_listener(std::uint64_t token) override;

  struct StreamState;  // shared between a stream handle and its delivery timer

 private:
  struct Entry {
    SimAudioDevice device;
    bool present = true;
    std::size_t streams_built = 0;
    std::size_t config_queries = 0;
    std::optional<std::string> default_config_error;
    std::vector<StreamConfig> configs;
    std::vector<SampleFormat> formats;
  };
  struct ErrorScript {
    std::uint64_t after_buffers;
    std::string error;
    bool stop_delivery;
    bool vanish;
  };

  OsStatus scripted(SimHalCall call, AudioObjectId id) const;
  Entry* find(AudioObjectId id);
  const Entry* find(AudioObjectId id) const;
  void notify(AudioDeviceChange change, AudioObjectId id);
  void deliver(const std::shared_ptr<StreamState>& state);
  void schedule(const std::shared_ptr<StreamState>& state);
  std::expected<std::unique_ptr<InputStream>, AudioDeviceError> build_locked(InputDeviceHandle device,
                                                                             const StreamConfig& config,
                                                                             SampleFormat format,
                                                                             InputDataCallback on_data,
                                                                             StreamErrorCallback on_error);

  core::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<AudioObjectId, Entry> devices_;
  std::vector<AudioObjectId> order_;
  AudioObjectId next_id_ = 100;
  AudioObjectId default_input_ = 0;
  AudioObjectId default_output_ = 0;
  std::map<std::pair<SimHalCall, AudioObjectId>, OsStatus> statuses_;
  std::optional<std::string> enumeration_error_;
  std::optional<std::string> next_build_error_;
  std::optional<std::string> next_play_error_;
  std::optional<std::string> next_pause_error_;
  std::function<void()> build_hook_;
  std::map<AudioObjectId, ErrorScript> error_scripts_;
  std::vector<std::weak_ptr<StreamState>> streams_;
  std::uint64_t buffers_delivered_ = 0;

  std::mutex listeners_mutex_;
  std::map<std::uint64_t, AudioDeviceChangeListener> listeners_;
  std::uint64_t next_listener_ = 1;

  friend class SimInputStream;
};

}  // namespace tivro::platform
