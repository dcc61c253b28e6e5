#pragma once
// A thread pool that grows instead of deadlocking. Tasks in this program wait on each other (a stop
// waits for the recording task, a handler for a download), so a fixed pool whose threads all wait
// would never run the work they wait for. This pool adds a thread whenever queued work outnumbers
// idle threads, up to a generous cap, and lets threads beyond the minimum retire when idle.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tivro::core {

// Told about a failure that escaped a job: where (the pool or task name) and what happened.
using FailureReporter = std::function<void(std::string_view where, std::string_view what)>;

// Logs the failure at error level; the default reporter until the crash logger installs its own.
void log_failure(std::string_view where, std::string_view what);

struct PoolOptions {
  std::string name = "tivro-pool";
  std::size_t min_threads = 2;
  std::size_t max_threads = 512;
  std::chrono::milliseconds idle_timeout{10'000};
};

class ElasticPool {
 public:
  explicit ElasticPool(PoolOptions options, FailureReporter reporter = log_failure);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues a job. Returns false once shutdown has begun (the job is not run).
  bool post(std::move_only_function<void()> job);

  // Stops taking jobs, runs what is queued, and joins every thread. Idempotent.
  void shutdown();

  void set_failure_reporter(FailureReporter reporter);

  std::size_t thread_count() const;
  // Waits (real time, at most `limit`) until no more than `n` threads remain.
  bool wait_for_threads_at_most(std::size_t n, std::chrono::milliseconds limit) const;
  std::size_t idle_count() const;
  std::size_t queued() const;
  const PoolOptions& options() const { return options_; }

 private:
  void spawn_thread_locked();
  void worker_loop();
  void run_job(std::move_only_function<void()>& job);

  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  mutable std::condition_variable exit_cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t next_id_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> finished_;  // retired threads not yet joined
  std::vector<std::thread> all_;
  FailureReporter reporter_;
  std::mutex reporter_mutex_;
};

}  // namespace tivro::core
