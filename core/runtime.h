#pragma once
// The one runtime object the program's work runs on: an elastic pool for tasks (command handlers,
// background jobs), an elastic pool for blocking work (files, databases, recognition, HTTP) and the
// clock's timers. An exception that escapes a task is caught at the task's boundary, reported, and
// turned into TaskError::Failed; the pools keep running.

#include <exception>
#include <thread>
#include <type_traits>

#include "core/clock.h"
#include "core/elastic_pool.h"
#include "core/task.h"

namespace tivro::core {

struct RuntimeOptions {
  std::size_t task_threads = std::max(2u, std::thread::hardware_concurrency());
  std::size_t max_task_threads = 256;
  std::size_t blocking_threads = 2;
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds idle_timeout{10'000};
};

class Runtime {
 public:
  explicit Runtime(Clock& clock = system_clock(), RuntimeOptions options = {},
                   FailureReporter reporter = log_failure);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock() const { return clock_; }

  // Runs `fn` on the task pool. `fn` may take a std::stop_token as its only argument.
  template <class F>
  auto spawn(F&& fn, std::string name = "task") {
    return submit(tasks_, std::forward<F>(fn), std::move(name));
  }

  // Runs `fn` on the blocking pool.
  template <class F>
  auto spawn_blocking(F&& fn, std::string name = "blocking") {
    return submit(blocking_, std::forward<F>(fn), std::move(name));
  }

  // Runs `fn` on the task pool once `delay` has passed on the runtime's clock; destroying the
  // returned timer before then cancels it.
  Timer spawn_after(Clock::duration delay, std::move_only_function<void()> fn, std::string name = "timer");

  // Replaces where escaped failures go (the crash logger installs itself here).
  void set_failure_reporter(FailureReporter reporter);
  void report_failure(std::string_view where, std::string_view what);

  // Stops taking work and drains both pools. Called by the destructor.
  void shutdown();

  ElasticPool& task_pool() { return tasks_; }
  ElasticPool& blocking_pool() { return blocking_; }

 private:
  template <class F>
  static decltype(auto) invoke(F& fn, std::stop_token token) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return fn(std::move(token));
    } else {
      return fn();
    }
  }

  template <class F>
  auto submit(ElasticPool& pool, F&& fn, std::string name) {
    using Fn = std::decay_t<F>;
    using R = std::remove_cvref_t<decltype(invoke(std::declval<Fn&>(), std::stop_token{}))>;
    auto state = std::make_shared<detail::TaskState<R>>();
    auto job = [this, state, f = Fn(std::forward<F>(fn)), name]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          invoke(f, state->stop.get_token());
          state->set({});
        } else {
          state->set(invoke(f, state->stop.get_token()));
        }
      } catch (const std::exception& e) {
        report_failure(name, e.what());
        state->set(std::unexpected(TaskError{TaskError::Kind::Failed, e.what()}));
      } catch (...) {
        report_failure(name, "unknown exception");
        state->set(std::unexpected(TaskError{TaskError::Kind::Failed, "unknown exception"}));
      }
    };
    if (!pool.post(std::move(job))) {
      state->set(std::unexpected(TaskError{TaskError::Kind::Rejected, "runtime is shutting down"}));
    }
    return Task<R>(std::move(state));
  }

  Clock& clock_;
  std::mutex reporter_mutex_;
  FailureReporter reporter_;
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace tivro::core
