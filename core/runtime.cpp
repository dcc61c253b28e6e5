#include "core/runtime.h"

namespace tivro::core {

Runtime::Runtime(Clock& clock, RuntimeOptions options, FailureReporter reporter)
    : clock_(clock),
      reporter_(std::move(reporter)),
      tasks_({"tivro-task", options.task_threads, options.max_task_threads, options.idle_timeout},
             [this](std::string_view where, std::string_view what) { report_failure(where, what); }),
      blocking_({"tivro-blocking", options.blocking_threads, options.max_blocking_threads, options.idle_timeout},
                [this](std::string_view where, std::string_view what) { report_failure(where, what); }) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  tasks_.shutdown();
  blocking_.shutdown();
}

void Runtime::set_failure_reporter(FailureReporter reporter) {
  std::lock_guard lock(reporter_mutex_);
  reporter_ = std::move(reporter);
}

void Runtime::report_failure(std::string_view where, std::string_view what) {
  FailureReporter reporter;
  {
    std::lock_guard lock(reporter_mutex_);
    reporter = reporter_;
  }
  if (reporter) reporter(where, what);
}

Timer Runtime::spawn_after(Clock::duration delay, std::move_only_function<void()> fn, std::string name) {
  // The clock's callback only hands the work to the task pool, so timer threads never run it.
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(fn));
  return clock_.call_after(delay, [this, shared, name = std::move(name)]() mutable {
    spawn(
        [shared] {
          (*shared)();
        },
        name);
  });
}

}  // namespace tivro::core
