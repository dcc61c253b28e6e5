#pragma once
// The platform facilities the program calls, chosen once at start-up: simulated (deterministic,
// in-process, driven by tests and scripts) or the machine's own. Each facility is an interface; this
// bundle grows with the code that needs each one.

#include <memory>
#include <string_view>

#include "app/platform/accessibility.h"
#include "app/platform/audio_devices.h"
#include "app/platform/clipboard.h"
#include "app/platform/secret_store.h"
#include "app/platform/sim_secret_store.h"
#include "app/platform/workspace.h"
#include "core/clock.h"
#include "core/sim_clock.h"

namespace tivro::platform {

class SimAudioDevices;
class SimDesktop;
class SimKeyboard;
// Declared only, to keep this header light: a file that uses one of them includes its header.
class InputSynth;
class KeyEventTap;
class HidKeyboard;
class GlobalShortcuts;

enum class PlatformKind { Simulated, System };

struct Platform {
  PlatformKind kind = PlatformKind::Simulated;
  std::shared_ptr<core::Clock> clock;
  // Set on a simulated platform; tests and scripts move simulated time through it.
  std::shared_ptr<core::SimClock> sim_clock;
  // The keychain; none on a system platform until a libsecret implementation exists.
  std::shared_ptr<SecretStore> secret_store;
  // Set on a simulated platform; tests put and inspect items through it.
  std::shared_ptr<SimSecretStore> sim_secret_store;
  // Microphones and audio hardware. The system platform has none until the PulseAudio layer exists.
  std::shared_ptr<AudioDevices> audio_devices;
  std::shared_ptr<SimAudioDevices> sim_audio_devices;  // set on a simulated platform
  // The desktop: on a simulated platform one SimDesktop serves all four (and is kept in sim_desktop
  // for tests and scripts to drive); the system platform has no implementation of them yet.
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<InputSynth> input_synth;
  std::shared_ptr<SimDesktop> sim_desktop;
  // The keyboard: the event tap, the HID keyboard and the global shortcut facility. On a simulated
  // platform one SimKeyboard serves all three (kept in sim_keyboard for tests and scripts to type on);
  // the system platform has none yet.
  std::shared_ptr<KeyEventTap> key_event_tap;
  std::shared_ptr<HidKeyboard> hid_keyboard;
  std::shared_ptr<GlobalShortcuts> global_shortcuts;
  std::shared_ptr<SimKeyboard> sim_keyboard;
};

// Tests take simulated time; the program running on simulated facilities (scripts, a person at a
// terminal) keeps real time so that its timers fire.
enum class TimeSource { Simulated, System };

Platform make_simulated_platform(TimeSource time = TimeSource::Simulated);
// Gives `p` one new SimKeyboard as its event tap, HID keyboard and global shortcut facility (kept in
// sim_keyboard); made beside the simulated keyboard, whose headers cannot meet the desktop's.
void attach_sim_keyboard(Platform& p);
Platform make_system_platform();

}  // namespace tivro::platform
