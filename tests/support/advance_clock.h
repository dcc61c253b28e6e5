#pragma once
// Moving a simulated clock while the code under test waits on it: step by step until the work has
// finished, a fixed number of steps, or on a thread of its own while the test blocks in a call. Each
// step is taken only once something waits on the clock, and every pause in between is a wait on a
// condition with a real-time deadline (the work finishing, something parking on the clock), never a
// sleep. (Work whose every deadline must be met exactly runs under sim_pump.h instead.)

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/sim_clock.h"
#include "core/task.h"

namespace tivro::testing {

// How the clock moves.
struct ClockSteps {
  core::Clock::duration step{};
  // Real time the work gets after each step to finish before the clock moves again, spent waiting on
  // the work itself: a thread the step woke may not have left its wait yet.
  std::chrono::milliseconds settle{2};
  // Only a thread blocked on the clock counts as waiting on it, not a timer set on it.
  bool threads_only = false;
  // Replaces the plain advance by `step` (e.g. to wait until a loop has run what the step woke).
  std::function<void(core::SimClock&)> advance;
  // Real time after which the helpers give up.
  std::chrono::milliseconds limit{std::chrono::seconds(30)};
};

namespace detail {

inline constexpr std::chrono::milliseconds kParkWait{20};

// Whether something waits on the clock, waiting up to `within` in real time for it.
inline bool parked(core::SimClock& clock, const ClockSteps& steps, std::chrono::milliseconds within) {
  const std::size_t n = steps.threads_only ? clock.pending_timers() + 1 : 1;
  return clock.wait_for_waiters(n, within);
}

inline void step(core::SimClock& clock, const ClockSteps& steps) {
  if (steps.advance)
    steps.advance(clock);
  else
    clock.advance(steps.step);
}

// Whether `work` has finished, waiting up to `d` for it where it can be waited on without taking its
// result: a future, a task without a value, or a callable taking the real-time limit. A task with a
// value and a plain predicate are only looked at.
template <class W>
bool finished_within(W& work, std::chrono::milliseconds d) {
  if constexpr (requires { work.wait_for(d) == std::future_status::ready; }) {
    return work.wait_for(d) == std::future_status::ready;
  } else if constexpr (std::is_same_v<W, core::Task<void>>) {
    if (work.ready()) return true;
    auto r = work.wait_for(core::system_clock(), d);
    return r || r.error().kind != core::TaskError::Kind::TimedOut;
  } else if constexpr (requires { work.ready(); }) {
    return work.ready();
  } else if constexpr (std::is_invocable_r_v<bool, W&, std::chrono::milliseconds>) {
    return work(d);
  } else {
    return work();
  }
}

}  // namespace detail

// Moves `clock` on, a step each time something waits on it, until `work` has finished: a future, a
// core::Task, a callable `bool(std::chrono::milliseconds limit)` that waits for the work up to the
// limit, or a predicate `bool()`. False when the work has not finished within `steps.limit`.
template <class W>
[[nodiscard]] bool advance_until_done(core::SimClock& clock, W&& work, const ClockSteps& steps) {
  const auto give_up = std::chrono::steady_clock::now() + steps.limit;
  while (!detail::finished_within(work, steps.settle)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    if (detail::parked(clock, steps, detail::kParkWait)) detail::step(clock, steps);
  }
  return true;
}

// Runs `fn` on a thread of its own and moves `clock` as advance_until_done does until it returns;
// returns what it returned. (Past `steps.limit` the clock stops moving and this waits for `fn`.)
template <class F>
auto run_advancing(core::SimClock& clock, const ClockSteps& steps, F fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  (void)advance_until_done(clock, done, steps);
  return done.get();
}

// Moves `clock` by `step` `count` times, each time once something waits on it; false when nothing
// waited within `limit` of real time before a step.
[[nodiscard]] inline bool advance_parked(core::SimClock& clock, core::Clock::duration step, int count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (int i = 0; i < count; ++i) {
    if (!clock.wait_for_waiters(1, limit)) return false;
    clock.advance(step);
  }
  return true;
}

// For a blocking call the test makes on its own thread: while this object lives, a thread of its
// own moves `clock` a step each time something waits on it.
class AdvancingClock {
 public:
  AdvancingClock(core::SimClock& clock, ClockSteps steps)
      : thread_([&clock, steps = std::move(steps)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (detail::parked(clock, steps, detail::kParkWait)) detail::step(clock, steps);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace tivro::testing
