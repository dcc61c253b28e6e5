#pragma once
// The platform facilities the program calls, chosen once at start-up: simulated (deterministic,
// in-process, driven by tests and scripts) or the machine's own. Each facility is an interface; this
// bundle grows with the code that needs each one.

#include <memory>
#include <string_view>

#include "app/platform/secret_store.h"
#include "app/platform/sim_secret_store.h"
#include "core/clock.h"
#include "core/sim_clock.h"

namespace tivro::platform {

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
};

// Tests take simulated time; the program running on simulated facilities (scripts, a person at a
// terminal) keeps real time so that its timers fire.
enum class TimeSource { Simulated, System };

Platform make_simulated_platform(TimeSource time = TimeSource::Simulated);
Platform make_system_platform();

}  // namespace tivro::platform
