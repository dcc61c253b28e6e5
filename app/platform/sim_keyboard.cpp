#include "app/platform/sim_keyboard.h"

#include <algorithm>

namespace tivro::platform {

struct SimKeyboard::TapState {
  TapCallback callback;
  bool enabled = true;
  bool alive = true;
  std::deque<CgKeyEvent> queue;
  std::condition_variable_any cv;
};

struct SimKeyboard::HidState {
  HidValueCallback on_value;
  HidDeviceCallback on_device;
  bool open = false;
  bool alive = true;
  bool device_announced = false;
  std::deque<HidInputValue> queue;
  std::condition_variable_any cv;
};

class SimEventTap final : public EventTap {
 public:
  SimEventTap(SimKeyboard& keyboard, std::shared_ptr<SimKeyboard::TapState> state)
      : keyboard_(keyboard), state_(std::move(state)) {}
  ~SimEventTap() override {
    std::lock_guard lock(keyboard_.mutex_);
    state_->alive = false;
    // Events still queued for this tap pass on as if it were not there.
    auto& taps = keyboard_.taps_;
    taps.erase(std::remove(taps.begin(), taps.end(), state_), taps.end());
    keyboard_.in_flight_ -= state_->queue.size();
    for (auto& e : state_->queue) keyboard_.delivered_.push_back(e);
    state_->queue.clear();
    keyboard_.idle_cv_.notify_all();
  }

  void enable(bool enabled) override {
    std::lock_guard lock(keyboard_.mutex_);
    state_->enabled = enabled;
  }

  void run(std::stop_token stop) override {
    std::unique_lock lock(keyboard_.mutex_);
    for (;;) {
      state_->cv.wait(lock, stop, [&] { return !state_->queue.empty(); });
      if (stop.stop_requested()) return;
      CgKeyEvent event = state_->queue.front();
      state_->queue.pop_front();
      auto callback = state_->callback;
      lock.unlock();
      TapVerdict verdict = callback(event);
      lock.lock();
      const bool notification = event.type == CgEventType::TapDisabledByTimeout ||
                                event.type == CgEventType::TapDisabledByUserInput;
      if (verdict == TapVerdict::Keep && !notification) keyboard_.forward_from(state_.get(), event);
      --keyboard_.in_flight_;
      keyboard_.idle_cv_.notify_all();
    }
  }

 private:
  SimKeyboard& keyboard_;
  std::shared_ptr<SimKeyboard::TapState> state_;
};

class SimHidManager final : public HidManager {
 public:
  SimHidManager(SimKeyboard& keyboard, std::shared_ptr<SimKeyboard::HidState> state)
      : keyboard_(keyboard), state_(std::move(state)) {}
  ~SimHidManager() override { close(); }

  void set_device_matching(std::vector<std::pair<std::uint32_t, std::uint32_t>> matching) override {
    matching_ = std::move(matching);
  }
  void register_callbacks(HidValueCallback on_value, HidDeviceCallback on_device_matched) override {
    std::lock_guard lock(keyboard_.mutex_);
    state_->on_value = std::move(on_value);
    state_->on_device = std::move(on_device_matched);
  }
  [[nodiscard]] std::int32_t open() override {
    std::lock_guard lock(keyboard_.mutex_);
    if (keyboard_.hid_open_status_ != kIOReturnSuccess) return keyboard_.hid_open_status_;
    if (!state_->open) {
      state_->open = true;
      keyboard_.hid_managers_.push_back(state_);
      keyboard_.idle_cv_.notify_all();
    }
    return kIOReturnSuccess;
  }
  void close() override {
    std::lock_guard lock(keyboard_.mutex_);
    if (!state_->open) return;
    state_->open = false;
    auto& managers = keyboard_.hid_managers_;
    managers.erase(std::remove(managers.begin(), managers.end(), state_), managers.end());
    keyboard_.in_flight_ -= state_->queue.size();
    state_->queue.clear();
    keyboard_.idle_cv_.notify_all();
  }

  void run(std::stop_token stop) override {
    std::unique_lock lock(keyboard_.mutex_);
    // The built-in keyboard matches as soon as the manager runs.
    if (!state_->device_announced && state_->on_device) {
      state_->device_announced = true;
      auto announce = state_->on_device;
      lock.unlock();
      announce();
      lock.lock();
    }
    for (;;) {
      state_->cv.wait(lock, stop, [&] { return !state_->queue.empty(); });
      if (stop.stop_requested()) return;
      HidInputValue value = state_->queue.front();
      state_->queue.pop_front();
      auto callback = state_->on_value;
      lock.unlock();
      if (callback) callback(value);
      lock.lock();
      --keyboard_.in_flight_;
      keyboard_.idle_cv_.notify_all();
    }
  }

 private:
  SimKeyboard& keyboard_;
  std::shared_ptr<SimKeyboard::HidState> state_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matching_;
};

class SimShortcutFacility final : public ShortcutFacility {
 public:
  explicit SimShortcutFacility(SimKeyboard& keyboard) : keyboard_(keyboard) {}

  std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(keyboard_.mutex_);
    if (shortcut.code.empty())
      return std::unexpected(ShortcutError{ShortcutFailureKind::InvalidShortcut, "no key"});
    auto& taken = keyboard_.taken_elsewhere_;
    if (std::find(taken.begin(), taken.end(), shortcut) != taken.end()) {
      return std::unexpected(ShortcutError{ShortcutFailureKind::OsRejected, "registration refused"});
    }
    auto& reg = keyboard_.registered_;
    if (std::find(reg.begin(), reg.end(), shortcut) != reg.end()) {
      return std::unexpected(ShortcutError{ShortcutFailureKind::AlreadyRegistered, "already registered"});
    }
    reg.push_back(shortcut);
    return {};
  }

  std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(keyboard_.mutex_);
    auto& reg = keyboard_.registered_;
    auto it = std::find(reg.begin(), reg.end(), shortcut);
    if (it == reg.end()) return std::unexpected(ShortcutError{ShortcutFailureKind::Other, "not registered"});
    reg.erase(it);
    return {};
  }

 private:
  SimKeyboard& keyboard_;
};

SimKeyboard::SimKeyboard() = default;

std::expected<std::shared_ptr<ShortcutFacility>, ShortcutError> SimKeyboard::create_facility() {
  std::lock_guard lock(mutex_);
  if (facility_creation_fails_)
    return std::unexpected(ShortcutError{ShortcutFailureKind::OsError, "event handler installation failed"});
  return std::make_shared<SimShortcutFacility>(*this);
}

void SimKeyboard::press_shortcut(const Shortcut& shortcut) {
  if (shortcut_registered(shortcut)) shortcut_events_->send({shortcut.id(), ShortcutState::Pressed});
}

void SimKeyboard::release_shortcut(const Shortcut& shortcut) {
  if (shortcut_registered(shortcut)) shortcut_events_->send({shortcut.id(), ShortcutState::Released});
}

void SimKeyboard::set_shortcut_taken_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  taken_elsewhere_.push_back(shortcut);
}

void SimKeyboard::set_facility_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  facility_creation_fails_ = fails;
}

bool SimKeyboard::shortcut_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

std::size_t SimKeyboard::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return registered_.size();
}
SimKeyboard::~SimKeyboard() = default;

std::expected<std::unique_ptr<EventTap>, EventTapError> SimKeyboard::create_tap(TapCallback callback) {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return !tap_creation_stalled_; });
  if (!accessibility_granted_) return core::fail(EventTapErrorKind::NotPermitted, "tap creation refused");
  auto state = std::make_shared<TapState>();
  state->callback = std::move(callback);
  taps_.insert(taps_.begin(), state);
  idle_cv_.notify_all();
  return std::make_unique<SimEventTap>(*this, state);
}

bool SimKeyboard::post_event_access_granted() const {
  std::lock_guard lock(mutex_);
  return accessibility_granted_;
}

std::unique_ptr<HidManager> SimKeyboard::create_manager() {
  std::lock_guard lock(mutex_);
  if (hid_creation_fails_) return nullptr;
  return std::make_unique<SimHidManager>(*this, std::make_shared<HidState>());
}

void SimKeyboard::post(const CgKeyEvent& event) {
  std::lock_guard lock(mutex_);
  ++in_flight_;
  forward_from(nullptr, event);
  --in_flight_;
  idle_cv_.notify_all();
}

void SimKeyboard::forward_from(const TapState* tap, const CgKeyEvent& event) {
  auto it = taps_.begin();
  if (tap) {
    it = std::find_if(taps_.begin(), taps_.end(), [&](const auto& t) { return t.get() == tap; });
    if (it != taps_.end()) ++it;
  }
  for (; it != taps_.end(); ++it) {
    if ((*it)->enabled) {
      ++in_flight_;
      (*it)->queue.push_back(event);
      (*it)->cv.notify_all();
      return;
    }
  }
  delivered_.push_back(event);
}

void SimKeyboard::post_hid(const HidInputValue& value) {
  std::lock_guard lock(mutex_);
  for (auto& m : hid_managers_) {
    ++in_flight_;
    m->queue.push_back(value);
    m->cv.notify_all();
  }
}

void SimKeyboard::disable_taps_by_timeout() {
  std::lock_guard lock(mutex_);
  for (auto& tap : taps_) {
    tap->enabled = false;
    ++in_flight_;
    tap->queue.push_back(CgKeyEvent{CgEventType::TapDisabledByTimeout, 0, 0, 0, 0});
    tap->cv.notify_all();
  }
}

void SimKeyboard::set_tap_creation_stalled(bool stalled) {
  {
    std::lock_guard lock(mutex_);
    tap_creation_stalled_ = stalled;
  }
  idle_cv_.notify_all();
}

void SimKeyboard::set_accessibility_granted(bool granted) {
  std::lock_guard lock(mutex_);
  accessibility_granted_ = granted;
}

void SimKeyboard::set_hid_manager_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  hid_creation_fails_ = fails;
}

void SimKeyboard::set_hid_open_status(std::int32_t status) {
  std::lock_guard lock(mutex_);
  hid_open_status_ = status;
}

bool SimKeyboard::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

std::vector<CgKeyEvent> SimKeyboard::delivered_to_app() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

bool SimKeyboard::wait_for_sources(std::size_t taps, std::size_t hid_managers,
                                   std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, limit,
                           [&] { return taps_.size() >= taps && hid_managers_.size() >= hid_managers; });
}

std::size_t SimKeyboard::live_taps() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

std::size_t SimKeyboard::open_hid_managers() const {
  std::lock_guard lock(mutex_);
  return hid_managers_.size();
}

}  // namespace tivro::platform
