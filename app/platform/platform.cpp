#include "app/platform/platform.h"

#include "app/platform/sim_audio_devices.h"
#include "app/platform/sim_desktop.h"

namespace tivro::platform {

namespace {
std::shared_ptr<core::Clock> shared_system_clock() {
  // The process-wide clock outlives every platform bundle.
  return std::shared_ptr<core::Clock>(&core::system_clock(), [](core::Clock*) {});
}
}  // namespace

Platform make_simulated_platform(TimeSource time) {
  Platform p;
  p.kind = PlatformKind::Simulated;
  if (time == TimeSource::Simulated) {
    p.sim_clock = std::make_shared<core::SimClock>();
    p.clock = p.sim_clock;
  } else {
    p.clock = shared_system_clock();
  }
  p.sim_secret_store = std::make_shared<SimSecretStore>();
  p.secret_store = p.sim_secret_store;
  p.sim_audio_devices = std::make_shared<SimAudioDevices>(*p.clock);
  p.audio_devices = p.sim_audio_devices;
  p.sim_desktop = std::make_shared<SimDesktop>(*p.clock);
  p.accessibility = p.sim_desktop;
  p.workspace = p.sim_desktop;
  p.clipboard = p.sim_desktop;
  p.input_synth = p.sim_desktop;
  attach_sim_keyboard(p);
  return p;
}

Platform make_system_platform() {
  Platform p;
  p.kind = PlatformKind::System;
  p.clock = shared_system_clock();
  return p;
}

}  // namespace tivro::platform
