#include "app/base/hotkey_guards.h"

#include "core/log.h"

namespace tivro {

namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");
}  // namespace

std::uint64_t elapsed_ms(core::Clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto sub_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs).count();
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(sub_ns) / 1'000'000;
}

std::optional<ToggleInFlightGuard> ToggleInFlightGuard::try_acquire(std::atomic<bool>& flag,
                                                                    std::string_view action,
                                                                    core::Clock& clock) {
  return try_acquire_tracked(flag, action, nullptr, clock);
}

std::optional<ToggleInFlightGuard> ToggleInFlightGuard::try_acquire_tracked(std::atomic<bool>& flag,
                                                                            std::string_view action,
                                                                            InFlightSince* since,
                                                                            core::Clock& clock) {
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true)) {
    logger()->info("⏭️ Toggle {} ignored: identical action already in flight", action);
    return std::nullopt;
  }
  auto now = clock.now();
  if (since) set_toggle_stop_in_flight_since(*since, now);
  return ToggleInFlightGuard(action, since, &flag, now, &clock);
}

ToggleInFlightGuard::ToggleInFlightGuard(ToggleInFlightGuard&& other) noexcept
    : action_(other.action_),
      since_(other.since_),
      flag_(std::exchange(other.flag_, nullptr)),
      acquired_at_(other.acquired_at_),
      clock_(other.clock_) {}

ToggleInFlightGuard::~ToggleInFlightGuard() {
  if (!flag_) return;
  // First, before anything that could fail: a flow must never stay locked out.
  flag_->store(false);
  if (!since_) return;
  std::optional<core::Clock::time_point> started;
  {
    std::lock_guard lock(since_->mutex);
    started = std::exchange(since_->instant, std::nullopt);
  }
  // Cleared while this flow ran: measure from our own acquisition.
  auto from = started.value_or(acquired_at_);
  logger()->info("✅ Toggle in-flight guard released action={} elapsed_ms={}", action_,
                 elapsed_ms(clock_->now() - from));
}

void set_toggle_stop_in_flight_since(InFlightSince& slot, std::optional<core::Clock::time_point> instant) {
  std::lock_guard lock(slot.mutex);
  slot.instant = instant;
}

std::optional<std::uint64_t> toggle_stop_in_flight_age_ms(HotkeyFlowFlags& flags, core::Clock& clock) {
  std::optional<core::Clock::time_point> started;
  {
    std::lock_guard lock(flags.TOGGLE_STOP_IN_FLIGHT_SINCE.mutex);
    started = flags.TOGGLE_STOP_IN_FLIGHT_SINCE.instant;
  }
  if (!started) return std::nullopt;
  return elapsed_ms(clock.now() - *started);
}

void StopAudioCustody::take() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void StopAudioCustody::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

bool StopAudioCustody::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool StopAudioCustody::wait_released(core::Clock& clock, core::Clock::duration limit) {
  std::unique_lock lock(mutex_);
  return clock.wait_for(lock, released_, limit, [&] { return !held_; });
}

void clear_toggle_stop_guard(HotkeyFlowFlags& flags) {
  flags.TOGGLE_STOP_IN_FLIGHT.store(false);
  set_toggle_stop_in_flight_since(flags.TOGGLE_STOP_IN_FLIGHT_SINCE, std::nullopt);
}

}  // namespace tivro
