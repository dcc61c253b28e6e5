#pragma once
// The simulated keyboard behind the event tap and the HID manager. Tests post Core Graphics events and
// HID values; each tap's thread filters them in tap order, and what no tap dropped is what the focused
// application received. Every open HID manager sees every HID value.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "app/platform/global_shortcuts.h"
#include "app/platform/hid_keyboard.h"
#include "app/platform/key_event_tap.h"

namespace tivro::platform {

class SimKeyboard final : public KeyEventTap, public HidKeyboard, public GlobalShortcuts {
 public:
  SimKeyboard();
  ~SimKeyboard() override;

  // KeyEventTap
  [[nodiscard]] std::expected<std::unique_ptr<EventTap>, EventTapError> create_tap(
      TapCallback callback) override;
  bool post_event_access_granted() const override;
  std::int64_t own_pid() const override { return own_pid_; }

  // HidKeyboard
  std::unique_ptr<HidManager> create_manager() override;

  // GlobalShortcuts
  [[nodiscard]] std::expected<std::shared_ptr<ShortcutFacility>, ShortcutError> create_facility() override;
  std::shared_ptr<core::Channel<ShortcutEvent>> press_channel() override { return shortcut_events_; }

  // Scripting of global shortcuts: a press or release reaches the channel only while registered.
  void press_shortcut(const Shortcut& shortcut);
  void release_shortcut(const Shortcut& shortcut);
  void set_shortcut_taken_elsewhere(const Shortcut& shortcut);
  void set_facility_creation_fails(bool fails);
  bool shortcut_registered(const Shortcut& shortcut) const;
  std::size_t registered_shortcuts() const;

  // Scripting.
  void post(const CgKeyEvent& event);
  void post_hid(const HidInputValue& value);
  // The system disables every tap (as after a slow callback) and tells each one so.
  void disable_taps_by_timeout();
  void set_accessibility_granted(bool granted);
  // While stalled, tap creation blocks (a tap that never comes up); releasing lets it finish.
  void set_tap_creation_stalled(bool stalled);
  void set_hid_manager_creation_fails(bool fails);
  void set_hid_open_status(std::int32_t status);
  void set_own_pid(std::int64_t pid) { own_pid_ = pid; }

  // Waits (real time, at most `limit`) until every posted event and value has been handled.
  bool wait_until_idle(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Events that reached the focused application (kept by every tap), oldest first.
  std::vector<CgKeyEvent> delivered_to_app() const;
  // Waits (real time) until at least this many taps exist and HID managers are open.
  bool wait_for_sources(std::size_t taps, std::size_t hid_managers,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t live_taps() const;
  std::size_t open_hid_managers() const;

  struct TapState;
  struct HidState;

 private:
  friend class SimEventTap;
  friend class SimHidManager;
  void forward_from(const TapState* tap,
                    const CgKeyEvent& event);  // after `tap` kept it (null: from the keyboard)

  mutable std::mutex mutex_;
  std::condition_variable idle_cv_;
  std::vector<std::shared_ptr<TapState>> taps_;  // newest first: taps insert at the head
  std::vector<std::shared_ptr<HidState>> hid_managers_;
  std::vector<CgKeyEvent> delivered_;
  std::size_t in_flight_ = 0;
  bool accessibility_granted_ = true;
  bool tap_creation_stalled_ = false;
  bool hid_creation_fails_ = false;
  std::int32_t hid_open_status_ = kIOReturnSuccess;
  std::int64_t own_pid_ = 4242;
  std::shared_ptr<core::Channel<ShortcutEvent>> shortcut_events_ =
      std::make_shared<core::Channel<ShortcutEvent>>();
  std::vector<Shortcut> registered_;
  std::vector<Shortcut> taken_elsewhere_;
  bool facility_creation_fails_ = false;
  friend class SimShortcutFacility;
};

}  // namespace tivro::platform
