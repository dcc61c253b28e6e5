#include "core/elastic_pool.h"

#include "core/log.h"

#include <algorithm>
#include <exception>

namespace tivro::core {

void log_failure(std::string_view where, std::string_view what) {
  log::get("tivro::runtime")->error("unexpected failure in {}: {}", where, what);
}

ElasticPool::ElasticPool(PoolOptions options, FailureReporter reporter)
    : options_(std::move(options)), reporter_(std::move(reporter)) {
  options_.max_threads = std::max<std::size_t>(options_.max_threads, 1);
  options_.min_threads = std::min(options_.min_threads, options_.max_threads);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) spawn_thread_locked();
}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::spawn_thread_locked() {
  ++threads_;
  all_.emplace_back([this] { worker_loop(); });
}

bool ElasticPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  // Every idle thread will take one queued job; anything beyond that needs a new thread, because the
  // busy threads may be waiting on exactly this job.
  if (queue_.size() > idle_ && threads_ < options_.max_threads) spawn_thread_locked();
  auto retired = std::move(finished_);
  finished_.clear();
  lock.unlock();
  work_cv_.notify_one();
  for (auto& t : retired) t.join();  // already past their last use of the pool
  return true;
}

void ElasticPool::worker_loop() {
  std::string thread_name = options_.name.substr(0, 15);
  pthread_setname_np(pthread_self(), thread_name.c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = work_cv_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_job(job);
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (!got && threads_ > options_.min_threads) break;  // idle past the timeout: retire
  }
  --threads_;
  // A retiring thread cannot join itself; hand its handle to whoever joins next.
  auto self = std::find_if(all_.begin(), all_.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  if (self != all_.end()) {
    finished_.push_back(std::move(*self));
    all_.erase(self);
  }
  exit_cv_.notify_all();
}

void ElasticPool::run_job(std::move_only_function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::lock_guard lock(reporter_mutex_);
    if (reporter_) reporter_(options_.name, e.what());
  } catch (...) {
    std::lock_guard lock(reporter_mutex_);
    if (reporter_) reporter_(options_.name, "unknown exception");
  }
}

void ElasticPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  exit_cv_.wait(lock, [&] { return threads_ == 0; });
  auto done = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (auto& t : done) {
    if (t.joinable()) t.join();
  }
}

void ElasticPool::set_failure_reporter(FailureReporter reporter) {
  std::lock_guard lock(reporter_mutex_);
  reporter_ = std::move(reporter);
}

std::size_t ElasticPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool ElasticPool::wait_for_threads_at_most(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return exit_cv_.wait_for(lock, limit, [&] { return threads_ <= n; });
}

std::size_t ElasticPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

std::size_t ElasticPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace tivro::core
