// Recovery of legacy keychain items through the helper process: the queue, the "keychain-recovery"
// thread, the cache of fetched values and the hook that start-up installs.

#include <pthread.h>

#include <algorithm>

#include "app/security/keychain.h"
#include "core/log.h"

namespace tivro::security::keychain {

namespace {

TIVRO_DEFINE_LOGGER("tivro::security::keychain");

}  // namespace

std::optional<std::string> Keychain::recovered_value(const ItemKey& key) {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.recovered.find(key);
  if (it == recovery_.recovered.end()) return std::nullopt;
  return it->second;
}

void Keychain::update_recovered_value(const ItemKey& key, const std::optional<std::string>& bytes) {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.recovered.find(key);
  if (it == recovery_.recovered.end()) return;
  // The cached secret is overwritten before its memory is released or reused.
  std::fill(it->second.begin(), it->second.end(), '\0');
  if (!bytes) {
    recovery_.recovered.erase(it);
  } else {
    it->second = *bytes;
  }
}

void Keychain::drop_queued_jobs(const ItemKey& key) {
  std::lock_guard lock(recovery_mutex_);
  std::erase_if(recovery_.queue, [&](const QueuedJob& j) { return j.key == key; });
}

std::vector<QueuedJob> Keychain::queued_jobs() {
  std::lock_guard lock(recovery_mutex_);
  return recovery_.queue;
}

bool Keychain::in_flight(const ItemKey& key) {
  std::lock_guard lock(recovery_mutex_);
  return recovery_.in_flight.contains(key);
}

bool Keychain::given_up(const ItemKey& key) {
  std::lock_guard lock(recovery_mutex_);
  return recovery_.given_up.contains(key);
}

void Keychain::queue_for_helper(const ItemKey& key, HelperOp op) {
  if (!data_protection_available()) return;
  {
    std::lock_guard lock(recovery_mutex_);
    if (recovery_.given_up.contains(key) || recovery_.in_flight.contains(key)) return;
    if (op == HelperOp::Get && recovery_.recovered.contains(key)) return;
    std::erase_if(recovery_.queue, [&](const QueuedJob& j) { return j.key == key; });
    recovery_.queue.push_back({key, op});
  }
  logger()->info("Legacy keychain item needs approval; queued for the helper service={} account={} op={}",
                 key.service, key.account, to_string(op));
  if (thread_flag_.exchange(true)) return;
  try {
    start_thread("keychain-recovery", [this](std::stop_token stop) { recovery_loop(stop); });
  } catch (const std::system_error&) {
    thread_flag_.store(false);
    logger()->warn("Failed to start keychain recovery thread");
  }
}

void Keychain::start_thread(const char* name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(threads_mutex_);
  // Threads that have finished are joined here so the list stays short.
  std::erase_if(threads_, [](std::jthread& t) { return !t.joinable(); });
  threads_.emplace_back([name, body = std::move(body)](std::stop_token stop) {
    // Thread names are limited to 15 bytes on Linux; the prefix still identifies the thread.
    char short_name[16] = {};
    std::snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(pthread_self(), short_name);
    body(stop);
  });
}

void Keychain::recovery_loop(std::stop_token stop) {
  if (!options_.clock->sleep_for(options_.recovery_start_delay, stop)) {
    thread_flag_.store(false);
    idle_cv_.notify_all();
    return;
  }
  for (;;) {
    std::vector<QueuedJob> batch;
    {
      std::lock_guard lock(recovery_mutex_);
      batch.swap(recovery_.queue);
      for (const auto& job : batch) recovery_.in_flight.insert(job.key);
    }
    bool any_recovered = false;
    for (const auto& job : batch) any_recovered = handle_job(job, stop) || any_recovered;
    if (any_recovered) run_recovery_hook();
    thread_flag_.store(false);
    {
      std::lock_guard lock(recovery_mutex_);
      if (recovery_.queue.empty() || stop.stop_requested()) {
        idle_cv_.notify_all();
        return;
      }
    }
    if (thread_flag_.exchange(true)) return;
  }
}

bool Keychain::handle_job(const QueuedJob& job, std::stop_token stop) {
  HelperRun run;
  if (stop.stop_requested()) {
    run.failure = "stopped";
  } else if (options_.helper) {
    run = options_.helper->run(job.op, job.key, stop);
  } else {
    run.failure = "no keychain helper";
  }

  std::string reason = run.failure;
  if (run.exit_status && *run.exit_status != kHelperExitOk && *run.exit_status != kHelperExitNotFound)
    reason = "exit status " + std::to_string(*run.exit_status);

  std::lock_guard operation(operation_mutex_);
  {
    std::lock_guard lock(recovery_mutex_);
    recovery_.in_flight.erase(job.key);
  }
  // The helper hands nothing back through its output: a migrated value is read from the
  // data-protection keychain it was written to, so secret bytes never cross the process boundary.
  std::optional<std::string> fetched;
  if (run.exit_status == kHelperExitOk && job.op == HelperOp::Get) {
    auto migrated = copy_matching(job.key, true, false);
    if (!migrated) {
      reason = migrated.error().display();
    } else if (!migrated->has_value()) {
      reason = "migrated item not found";
    } else {
      fetched = std::move(**migrated);
    }
  }
  bool recovered = false;
  if (run.exit_status == kHelperExitNotFound) {
    // The legacy item no longer exists: nothing to fetch or delete.
  } else if (fetched) {
    if (markers_.pending(job.key) != MarkerAnswer::No) {
      (void)delete_item(job.key, true, false);
      queue_for_helper(job.key, HelperOp::Delete);
    } else {
      {
        std::lock_guard lock(recovery_mutex_);
        recovery_.recovered[job.key] = std::move(*fetched);
      }
      logger()->info("Recovered legacy keychain item through the helper service={} account={}",
                     job.key.service, job.key.account);
      recovered = true;
    }
  } else if (run.exit_status == kHelperExitOk && job.op == HelperOp::Delete) {
    logger()->info("Removed legacy keychain item through the helper service={} account={}", job.key.service,
                   job.key.account);
    if (auto unmarked = markers_.remove(job.key); !unmarked) {
      logger()->warn("Failed to clear keychain delete marker service={} account={} error={}", job.key.service,
                     job.key.account, unmarked.error().message);
    }
  } else {
    logger()->warn(
        "Keychain helper did not finish; not asking again this session service={} account={} op={} "
        "reason={}",
        job.key.service, job.key.account, to_string(job.op), reason);
    std::lock_guard lock(recovery_mutex_);
    recovery_.given_up.insert(job.key);
  }
  if (fetched) std::fill(fetched->begin(), fetched->end(), '\0');
  return recovered;
}

void Keychain::run_recovery_hook() {
  std::shared_ptr<std::function<void()>> hook;
  {
    std::lock_guard lock(hook_mutex_);
    if (hook_) {
      hook = hook_;
    } else {
      hook_pending_ = true;
    }
  }
  if (hook) (*hook)();
}

void Keychain::install_recovery_hook(std::function<void()> hook) {
  std::shared_ptr<std::function<void()>> installed;
  bool pending = false;
  {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::make_shared<std::function<void()>>(std::move(hook));
    installed = hook_;
    pending = std::exchange(hook_pending_, false);
  }
  if (pending) start_thread("keychain-recovery-hook", [installed](std::stop_token) { (*installed)(); });
}

bool Keychain::wait_recovery_idle(std::chrono::milliseconds real_limit) {
  std::unique_lock lock(recovery_mutex_);
  return idle_cv_.wait_for(lock, real_limit, [&] { return !thread_flag_.load() && recovery_.queue.empty(); });
}

}  // namespace tivro::security::keychain
