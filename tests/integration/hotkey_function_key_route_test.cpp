// A hands-free shortcut on F13-F20 goes through the real registration: the toggle runtime accepts the
// pair without registering the key, the unified monitor binds it, and a press on the simulated
// keyboard reaches the pages while the focused application never sees the key.

#include <gtest/gtest.h>

#include "app/commands/recording/hotkeys/registration.h"
#include "app/hotkey/handler.h"
#include "app/hotkey/unified_monitor.h"
#include "app/platform/sim_keyboard.h"
#include "app/toggle_hotkey.h"
#include "tests/support/hotkey_doubles.h"

namespace tivro::hotkey {
namespace {

using commands::recording::hotkeys::RegistrationDeps;
using commands::recording::hotkeys::ToggleRuntimeSlot;
using platform::CgEventType;

constexpr std::int64_t kF13 = 105;
constexpr std::int64_t kF15 = 113;

class FunctionKeyRoute : public testing::HotkeyFixture {
 protected:
  FunctionKeyRoute() {
    auto owned = std::make_unique<UnifiedHotkeyMonitor>(keyboard, keyboard, clock,
                                                        make_shared_hotkey_handler(services));
    monitor = owned.get();
    unified.emplace(std::expected<std::unique_ptr<HotkeyMonitor>, HotkeyError>(std::move(owned)));
    deps.toggle_slot = &slot;
    deps.unified = &*unified;
    deps.create_runtime = [this] {
      return std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>(
          toggle_hotkey::create_toggle_hotkey_runtime(keyboard, clock));
    };
    deps.begin_permission_maintenance = []() -> std::optional<std::any> { return std::any(1); };
    deps.accessibility_granted = [] { return true; };
    deps.input_monitoring_granted = [] { return true; };
    deps.recording_active = [] { return false; };
  }
  ~FunctionKeyRoute() override { monitor->stop_monitoring(); }

  std::vector<std::string> page_events() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app->emitted()) out.push_back(name);
    return out;
  }
  // Presses and releases the key; returns how many of the two events reached the application.
  std::size_t tap_key(std::int64_t code, std::uint64_t flags = 0) {
    const auto before = keyboard.delivered_to_app().size();
    keyboard.post({CgEventType::KeyDown, code, flags, 0, 0});
    keyboard.post({CgEventType::KeyUp, code, flags, 0, 0});
    EXPECT_TRUE(keyboard.wait_until_idle());
    return keyboard.delivered_to_app().size() - before;
  }

  platform::SimKeyboard keyboard;
  UnifiedHotkeyMonitor* monitor = nullptr;
  std::optional<UnifiedHotkeyState> unified;
  ToggleRuntimeSlot slot{"slot"};
  RegistrationDeps deps;
};

TEST_F(FunctionKeyRoute, HandsFreeHighFunctionKeysRegisterAndToggleTheRecording) {
  struct Case {
    const char* toggle;
    std::int64_t key_code;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {"F13", kF13, 0},
      {"⌘F15", kF15, kFlagMaskCommand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toggle);
    auto registered = commands::recording::hotkeys::register_recording_hotkeys_inner(
        deps, app, c.toggle, std::string("⌃H"), std::nullopt);
    ASSERT_TRUE(registered.has_value()) << registered.error().message;

    // The ordinary hold chord is the only shortcut taken from the system.
    EXPECT_EQ(keyboard.registered_shortcuts(), 1u);
    EXPECT_TRUE(keyboard.shortcut_registered({platform::kShortcutControl, "KeyH"}));
    auto runtime = *slot.lock();
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(runtime->is_active());
    EXPECT_EQ(runtime->last_registration_request()->first, c.toggle);

    const auto events_before = page_events().size();
    EXPECT_EQ(tap_key(c.key_code, c.flags), 0u) << "the key belongs to the shortcut";
    EXPECT_TRUE(monitor->is_toggle_active());
    clock.advance(std::chrono::milliseconds(300));  // past the duplicate-press guard
    EXPECT_EQ(tap_key(c.key_code, c.flags), 0u);
    EXPECT_FALSE(monitor->is_toggle_active());
    auto events = page_events();
    ASSERT_EQ(events.size(), events_before + 2);
    EXPECT_EQ(events[events_before], "toggle-start-recording");
    EXPECT_EQ(events[events_before + 1], "toggle-stop-recording");
  }
}

}  // namespace
}  // namespace tivro::hotkey
