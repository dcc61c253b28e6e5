#include "app/audio/capture.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "app/audio/device.h"
#include "core/log.h"

namespace tivro::audio {

using platform::DefaultInputConfig;
using platform::SampleFormat;
using platform::SupportedInputConfigRange;
using K = macos::InputTransportKind;

namespace {
TIVRO_DEFINE_LOGGER("tivro::audio::capture");

std::mutex& standby_mutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<platform::InputStream>& standby_slot() {
  static std::unique_ptr<platform::InputStream> s;
  return s;
}

std::int64_t elapsed_ms(core::Clock& clock, core::Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}

const char* transport_label(const std::optional<macos::InputTransport>& t) {
  return t ? macos::as_str(t->kind) : "unknown";
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Warm standby

void park_in_warm_standby(std::unique_ptr<platform::InputStream> stream) {
  std::unique_ptr<platform::InputStream> old;
  {
    std::lock_guard l(standby_mutex());
    old = std::exchange(standby_slot(), std::move(stream));
  }
}

bool warm_standby_holds_stream() {
  std::lock_guard l(standby_mutex());
  return standby_slot() != nullptr;
}

void release_warm_standby() {
  std::unique_ptr<platform::InputStream> old;
  {
    std::lock_guard l(standby_mutex());
    old = std::move(standby_slot());
  }
}

// ---------------------------------------------------------------------------------------------
// Stream configuration choice

StreamConfigChoice choose_stream_config(const std::vector<SupportedInputConfigRange>& ranges,
                                        const DefaultInputConfig& def, std::uint32_t rate,
                                        std::optional<K> transport) {
  const bool built_in = transport == K::BuiltIn;
  auto accepts = [rate](const SupportedInputConfigRange& r) {
    return r.min_sample_rate <= rate && rate <= r.max_sample_rate;
  };
  auto choice = [&](const SupportedInputConfigRange& r, const char* reason) {
    return StreamConfigChoice{platform::StreamConfig{r.channels, rate, std::nullopt}, r.sample_format,
                              reason};
  };
  if (built_in && def.channels < 2) {
    const SupportedInputConfigRange* best = nullptr;
    auto key = [&](const SupportedInputConfigRange& r) {
      return std::tuple(r.channels, r.sample_format == def.sample_format, r.max_sample_rate);
    };
    for (const auto& r : ranges)
      if (accepts(r) && r.channels > def.channels && (!best || !(key(r) < key(*best)))) best = &r;
    if (best) return choice(*best, "prefer-richest-built-in");
  }
  if (built_in && def.channels >= 2) {
    std::vector<const SupportedInputConfigRange*> mono;
    for (const auto& r : ranges)
      if (accepts(r) && r.channels == 1) mono.push_back(&r);
    std::stable_sort(mono.begin(), mono.end(), [&](auto* a, auto* b) {
      return std::tuple(a->sample_format != def.sample_format, a->max_sample_rate) <
             std::tuple(b->sample_format != def.sample_format, b->max_sample_rate);
    });
    if (!mono.empty()) return choice(*mono.front(), "prefer-mono-built-in");
  }
  std::vector<const SupportedInputConfigRange*> ok;
  for (const auto& r : ranges)
    if (accepts(r)) ok.push_back(&r);
  std::stable_sort(ok.begin(), ok.end(), [&](auto* a, auto* b) {
    auto key = [&](const SupportedInputConfigRange* r) {
      return std::tuple(r->sample_format != def.sample_format, r->channels != def.channels, -int(r->channels),
                        r->max_sample_rate);
    };
    return key(a) < key(b);
  });
  if (!ok.empty()) return choice(*ok.front(), "supported-input-config");
  return StreamConfigChoice{platform::StreamConfig{def.channels, def.sample_rate, std::nullopt},
                            def.sample_format, "default-input-config"};
}

std::optional<std::uint32_t> requested_buffer_frames(const DefaultInputConfig& def) {
  if (!def.buffer_size) return std::nullopt;
  return std::clamp<std::uint32_t>(256, def.buffer_size->min,
                                   std::max(def.buffer_size->min, def.buffer_size->max));
}

// ---------------------------------------------------------------------------------------------
// Capture object

AudioCapture::AudioCapture(std::shared_ptr<platform::AudioDevices> hw, core::Clock& clock)
    : hw_(std::move(hw)),
      clock_(clock),
      startup_cancel_flag_(std::make_shared<std::atomic<bool>>(false)),
      is_capturing_(std::make_shared<capture::SharedFlag>()),
      stream_(std::make_shared<capture::Shared<std::unique_ptr<platform::InputStream>>>()),
      audio_tx_(std::make_shared<capture::Shared<capture::ChunkSender>>()),
      level_emission_enabled_(std::make_shared<capture::SharedFlag>()),
      last_level_emission_(std::make_shared<capture::SharedInstant>()) {
  last_level_emission_->set(clock_.now());
}

AudioCapture::~AudioCapture() {
  try {
    stop_capture();
  } catch (const std::exception& e) {
    logger()->error("AudioCapture drop panicked during shutdown: {}", e.what());
  } catch (...) {
    logger()->error("AudioCapture drop panicked during shutdown: unknown failure");
  }
}

void AudioCapture::set_app_handle(std::shared_ptr<capture::EventEmitter> handle) {
  app_handle_ = std::move(handle);
  level_emission_enabled_->set(true);
}

void AudioCapture::enable_level_emission(bool on) {
  level_emission_enabled_->set(on);
}

void AudioCapture::set_handoff_telemetry(std::shared_ptr<capture::AudioCaptureHandoffTelemetry> telemetry) {
  stop_fence_ = telemetry ? telemetry->stop_fence() : nullptr;
  handoff_telemetry_ = std::move(telemetry);
}

void AudioCapture::set_startup_cancel_flag(std::shared_ptr<std::atomic<bool>> flag) {
  startup_cancel_flag_ = std::move(flag);
}

void AudioCapture::apply_dictation_plan(const capture::DictationCapturePlan& plan,
                                        std::optional<core::Clock::time_point> hotkey_at) {
  native_macos_backend_enabled = plan.native_macos_backend_enabled;
  native_macos_fallback_enabled = plan.native_macos_fallback_enabled;
  native_macos_explicit_device_capture_enabled = plan.native_macos_explicit_device_capture_enabled;
  native_macos_temporary_default_input_route_enabled =
      plan.native_macos_temporary_default_input_route_enabled;
  voice_processing_enabled = plan.voice_processing_enabled;
  adaptive_gain = plan.adaptive_gain;
  dictation_raw_gain_enabled = plan.dictation_raw_gain_enabled;
  startup_context = CaptureStartupContext{plan.capture_kind, hotkey_at, clock_.now()};
}

void AudioCapture::bind(platform::InputDeviceHandle device, const std::optional<std::string>& name,
                        const std::optional<std::string>& uid) {
  device_ = device;
  device_name_ = name;
  device_uid_ = uid;
  transport_.reset();
  if (!name) return;
  auto list = macos::list_input_devices(*hw_);
  if (!list) return;
  for (const auto& d : *list)
    if (d.name == *name) {
      if (!device_uid_) device_uid_ = d.uid;
      transport_ = d.transport;
      return;
    }
}

std::expected<void, std::string> AudioCapture::refresh_profile_cache() {
  if (!device_) return std::unexpected(std::string("No audio device selected"));
  auto def = hw_->default_input_config(*device_);
  if (!def) return std::unexpected(def.error());
  InputProfileCache cache;
  cache.default_config = *def;
  if (auto ranges = hw_->supported_input_configs(*device_)) cache.supported_configs = std::move(*ranges);
  cache.max_supported_channels = def->channels;
  if (!cache.supported_configs.empty()) {
    cache.max_supported_channels = 0;
    for (const auto& r : cache.supported_configs)
      cache.max_supported_channels = std::max<std::uint32_t>(cache.max_supported_channels, r.channels);
  }
  profile_cache_ = std::move(cache);
  return {};
}

std::expected<void, std::string> AudioCapture::select_device(const std::optional<std::string>& name) {
  if (!name) {
    std::optional<std::string> chosen;
    if (auto list = macos::list_input_devices(*hw_)) {
      std::optional<macos::MacAudioDevice> def;
      if (auto d = macos::get_default_input_device(*hw_); d && *d) def = **d;
      if (auto sel = macos::resolve_automatic_input_selection(*list, def)) {
        if (sel->prefers_built_in)
          logger()->info(
              "Automatic mic selection prefers a built-in input over the Bluetooth default to avoid "
              "low-bandwidth "
              "headset mode default_input={} default_transport={} chosen_input={} chosen_transport={}",
              sel->system_default.name, macos::as_str(sel->system_default.transport.kind), sel->device.name,
              macos::as_str(sel->device.transport.kind));
        chosen = sel->device.name;
      }
    }
    if (!chosen) {
      auto def = hw_->default_input();
      if (!def) return std::unexpected(std::string("No default input device available"));
      auto n = hw_->handle_name(*def);
      bind(*def, n ? std::optional(*n) : std::nullopt, std::nullopt);
      return refresh_profile_cache();
    }
    return select_device(chosen);
  }
  auto devices = device::enumerate_named(*hw_);
  if (!devices) return std::unexpected(devices.error());
  auto picked = device::resolve_duplicate_input_device(*hw_, *devices, *name);
  if (!picked) return std::unexpected("Device '" + *name + "' not found");
  bind(picked->second, picked->first, std::nullopt);
  return refresh_profile_cache();
}

std::expected<void, std::string> AudioCapture::set_device_instance(platform::InputDeviceHandle device,
                                                                   const std::optional<std::string>& name,
                                                                   const std::optional<std::string>& uid) {
  if (!profile_cache_) {
    bind(device, name, uid);
    return refresh_profile_cache();
  }
  bool same;
  if (uid) {
    same = device_uid_ && *device_uid_ == *uid;
  } else {
    same = device_name_ && name && *device_name_ == *name;
  }
  bind(device, name, uid);
  if (same) {
    logger()->debug("Reusing warmed audio capture profile cache device={} uid={}", name.value_or("Unknown"),
                    uid.value_or("None"));
    return {};
  }
  return refresh_profile_cache();
}

bool AudioCapture::is_capturing() const {
  return is_capturing_->get();
}

bool AudioCapture::has_stream() const {
  std::lock_guard l(stream_->mutex);
  return stream_->value != nullptr;
}

std::optional<std::string> AudioCapture::current_device_name() const {
  if (device_name_) return device_name_;
  if (device_)
    if (auto n = hw_->handle_name(*device_)) return *n;
  return std::nullopt;
}

std::expected<SelectedInputProfile, std::string> AudioCapture::inspect_selected_input_profile() const {
  if (!device_) return std::unexpected(std::string("No audio device selected"));
  InputProfileCache cache;
  if (profile_cache_) {
    cache = *profile_cache_;
  } else {
    auto def = hw_->default_input_config(*device_);
    if (!def) return std::unexpected(def.error());
    cache.default_config = *def;
    if (auto r = hw_->supported_input_configs(*device_)) cache.supported_configs = *r;
    cache.max_supported_channels = def->channels;
    if (!cache.supported_configs.empty()) {
      cache.max_supported_channels = 0;
      for (const auto& r : cache.supported_configs)
        cache.max_supported_channels = std::max<std::uint32_t>(cache.max_supported_channels, r.channels);
    }
  }
  auto c = choose_stream_config(cache.supported_configs, cache.default_config, target_sample_rate,
                                transport_kind());
  return SelectedInputProfile{
      device_name_.value_or("Unknown"), c.reason,          transport_,          cache.default_config.channels,
      cache.max_supported_channels,     c.config.channels, c.config.sample_rate};
}

// ---------------------------------------------------------------------------------------------
// Start

std::expected<void, std::string> AudioCapture::start_capture(capture::ChunkSender sender) {
  return start_capture_inner(std::move(sender), false);
}

std::expected<void, std::string> AudioCapture::start_capture_inner(capture::ChunkSender sender,
                                                                   bool honour_startup_cancel) {
  if (is_capturing_->get()) {
    logger()->warn("Audio capture already in progress");
    // A repeated start by the same consumer changes nothing. Another consumer's start would never
    // receive a chunk (the running callback keeps its own sender), so it is refused.
    if (audio_tx_->get() == sender) return {};
    return std::unexpected(std::string("Audio capture already in progress"));
  }
  auto cancelled = [&] { return honour_startup_cancel && startup_cancel_flag_->load(); };
  if (cancelled()) return std::unexpected(std::string("Microphone startup cancelled"));
  if (!device_) {
    if (auto r = select_device(std::nullopt); !r) return r;
    if (!device_) return std::unexpected(std::string("No audio device selected"));
  }
  if (!honour_startup_cancel) startup_cancel_flag_->store(false);
  if (cancelled()) return std::unexpected(std::string("Microphone startup cancelled"));
  {
    std::unique_ptr<platform::InputStream> parked;
    {
      std::lock_guard l(standby_mutex());
      parked = std::move(standby_slot());
    }
    if (parked) {
      logger()->info("Releasing AUHAL warm standby — new recording stream starting");
      parked.reset();
    }
  }
  audio_tx_->set(sender);
  if (cancelled()) return std::unexpected(std::string("Microphone startup cancelled"));
  return build_and_start_stream(sender);
}

std::expected<void, std::string> AudioCapture::build_and_start_stream(const capture::ChunkSender& sender) {
  if (!profile_cache_)
    if (auto r = refresh_profile_cache(); !r) return r;
  if (!profile_cache_) return std::unexpected(std::string("Audio input profile cache unavailable"));
  const InputProfileCache cache = *profile_cache_;
  const DefaultInputConfig& def = cache.default_config;
  const std::string device_name = current_device_name().value_or("Unknown");

  std::vector<std::uint32_t> rates{target_sample_rate};
  if (def.sample_rate != target_sample_rate) rates.push_back(def.sample_rate);
  logger()->info(
      "Starting audio capture (preferred={} Hz, default={} Hz) device={} channels={} "
      "max_supported_channels={} "
      "sample_format={}",
      target_sample_rate, def.sample_rate, device_name, def.channels, cache.max_supported_channels,
      platform::sample_format_name(def.sample_format));

  std::optional<std::string> last_error;
  std::optional<std::tuple<std::uint32_t, std::uint16_t, SampleFormat>> failed;
  for (std::uint32_t rate : rates) {
    auto choice = choose_stream_config(cache.supported_configs, def, rate, transport_kind());
    auto attempted = std::tuple(choice.config.sample_rate, choice.config.channels, choice.sample_format);
    if (failed && *failed == attempted) continue;
    auto buffer = requested_buffer_frames(def);
    choice.config.buffer_frames = buffer;
    const std::string buffer_text = buffer ? std::to_string(*buffer) : "default";
    if (choice.reason != "default-input-config") {
      logger()->info(
          "Audio capture overriding default stream config device={} default_channels={} selected_channels={} "
          "selected_rate={} selected_sample_format={} requested_buffer_frames={} reason={}",
          device_name, def.channels, choice.config.channels, choice.config.sample_rate,
          platform::sample_format_name(choice.sample_format), buffer_text, choice.reason);
    } else if (buffer) {
      logger()->debug(
          "Audio capture requested low-latency input buffer device={} selected_channels={} "
          "selected_rate={} buffer_frames={}",
          device_name, choice.config.channels, choice.config.sample_rate, *buffer);
    }
    is_capturing_->set(true);

    auto attempt = [&]() -> std::expected<void, std::string> {
      if (choice.sample_format != SampleFormat::F32 && choice.sample_format != SampleFormat::I16 &&
          choice.sample_format != SampleFormat::U16)
        return std::unexpected(std::string("Unsupported sample format"));
      const auto kind = transport_kind();
      const bool adaptive_allowed = kind && *kind != K::Aggregate && *kind != K::Virtual &&
                                    *kind != K::Hdmi && *kind != K::DisplayPort && *kind != K::AirPlay;
      auto ctx = std::make_shared<capture::CaptureCallbackContext>();
      ctx->clock = &clock_;
      if (dictation_raw_gain_enabled) ctx->raw_gain = capture::RawGainStage::create(kind);
      ctx->app_handle = app_handle_;
      if (startup_context) {
        capture::CaptureStartupTelemetry t;
        t.capture_kind = startup_context->capture_kind;
        t.hotkey_at = startup_context->hotkey_at;
        t.backend_start_at = startup_context->backend_start_at;
        ctx->startup_telemetry = std::move(t);
      }
      ctx->is_capturing = is_capturing_;
      ctx->level_emission_enabled = level_emission_enabled_;
      ctx->last_level_emission = last_level_emission_;
      ctx->audio_tx = sender;
      ctx->handoff_telemetry = handoff_telemetry_;
      ctx->channels = choice.config.channels;
      ctx->adaptive_gain.current_gain = 1.0f;
      ctx->adaptive_gain.config = adaptive_gain_config.value_or(capture::AdaptiveMicGainConfig{});
      ctx->adaptive_gain.config.max_gain =
          std::max(ctx->adaptive_gain.config.max_gain, ctx->adaptive_gain.config.min_gain);
      ctx->adaptive_gain.enabled = adaptive_gain && adaptive_allowed;
      ctx->fixed_gain = fixed_input_gain.value_or(30.0f);
      ctx->fixed_gain_enabled = kind == K::BuiltIn;
      ctx->input_sample_rate = choice.config.sample_rate;
      ctx->output_sample_rate = target_sample_rate;
      ctx->resampler_ratio =
          float(target_sample_rate) / float(std::max<std::uint32_t>(choice.config.sample_rate, 1));
      ctx->level_meter = capture::VoiceVisualLevelMeter(choice.config.sample_rate);
      ctx->downmix_mode =
          capture::log_downmix_strategy(device_name, choice.config.channels, downmix_mode, kind);
      if (ctx->adaptive_gain.enabled)
        logger()->info("Adaptive mic gain enabled for capture stream device={} transport={} max_gain={}",
                       device_name, transport_label(transport_), ctx->adaptive_gain.config.max_gain);
      if (ctx->raw_gain) {
        const auto& p = ctx->raw_gain->profile();
        logger()->info(
            "Dictation raw gain enabled for capture stream device={} transport={} max_gain={} "
            "initial_gain={} "
            "target_rms={} target_peak={} attack={} release={} gain_phase={}",
            device_name, transport_label(transport_), p.max_gain, p.initial_gain, p.target_rms, p.target_peak,
            p.attack, p.release, ctx->raw_gain->phase());
      }
      auto is_capturing = is_capturing_;
      auto telemetry = handoff_telemetry_;
      const auto build_start = clock_.now();
      auto stream = hw_->build_input_stream(
          *device_, choice.config, choice.sample_format,
          [ctx](const platform::InputBuffer& buf) { capture::capture_callback(*ctx, buf); },
          [is_capturing, telemetry](const std::string& error) {
            std::fprintf(stderr, "Audio stream error: %s\n", error.c_str());
            if (is_capturing->get() && telemetry)
              telemetry->note_continuity_break(capture::CaptureContinuityBreak::SourceError);
          });
      if (!stream) return std::unexpected(stream.error());
      const auto build_elapsed_ms = elapsed_ms(clock_, build_start);
      if (external_startup_cancel && startup_cancel_flag_->load())
        return std::unexpected(std::string("Microphone startup cancelled"));
      const auto play_start = clock_.now();
      if (auto p = (*stream)->play(); !p) return std::unexpected(p.error());
      const auto play_elapsed_ms = elapsed_ms(clock_, play_start);
      std::unique_ptr<platform::InputStream> previous;
      {
        std::lock_guard l(stream_->mutex);
        previous = std::exchange(stream_->value, std::move(*stream));
      }
      previous.reset();
      logger()->info(
          "Audio stream started and stored for proper lifecycle management build_elapsed_ms={} "
          "play_elapsed_ms={}",
          build_elapsed_ms, play_elapsed_ms);
      logger()->info("⏱️ start: audio stream started");
      logger()->info(
          "Audio capture stream active source_rate={} target_rate={} channels={} requested_buffer_frames={}",
          choice.config.sample_rate, target_sample_rate, choice.config.channels, buffer_text);
      return {};
    };

    auto result = attempt();
    if (result) return result;
    logger()->warn(
        "Audio capture failed for selected config; trying next candidate: {} requested_rate={} "
        "selected_rate={} "
        "channels={} requested_buffer_frames={}",
        result.error(), rate, choice.config.sample_rate, choice.config.channels, buffer_text);
    is_capturing_->set(false);
    last_error = result.error();
    failed = attempted;
  }
  return std::unexpected(last_error.value_or("Audio input profile cache unavailable"));
}

// ---------------------------------------------------------------------------------------------
// Stop

void AudioCapture::stop_capture() {
  if (auto fence = std::exchange(stop_fence_, nullptr)) {
    is_capturing_->set(false);
    fence->close();
  } else {
    is_capturing_->set(false);
  }
  if (!external_startup_cancel) startup_cancel_flag_->store(true);
  capture::ChunkSender dropped;
  {
    std::lock_guard l(audio_tx_->mutex);
    dropped = std::move(audio_tx_->value);
  }
  dropped.reset();
  {
    std::lock_guard l(stream_->mutex);
    if (auto stream = std::move(stream_->value)) {
      if (auto p = stream->pause(); !p)
        logger()->warn("Audio stream pause failed during stop_capture: {}", p.error());
      if (transport_kind() == K::BuiltIn) {
        park_in_warm_standby(std::move(stream));
        logger()->info("Audio stream paused → AUHAL warm standby (device stays warm)");
      } else {
        stream.reset();
        logger()->info("Audio stream stopped and dropped - microphone released");
      }
    }
  }
  logger()->info("Audio capture fully stopped and resources released");
}

}  // namespace tivro::audio
