// The simulated keyboard's place in the platform bundle.

#include "app/platform/platform.h"
#include "app/platform/sim_keyboard.h"

namespace tivro::platform {

void attach_sim_keyboard(Platform& p) {
  p.sim_keyboard = std::make_shared<SimKeyboard>();
  p.key_event_tap = p.sim_keyboard;
  p.hid_keyboard = p.sim_keyboard;
  p.global_shortcuts = p.sim_keyboard;
}

}  // namespace tivro::platform
