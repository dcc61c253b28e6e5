#pragma once
// The one way onto the UI thread for every other thread:
//   run_on_main           hand the operation over and return at once;
//   run_on_main_async     hand it over and get an outcome to await, without a time limit;
//   run_on_main_blocking  run inline on the UI thread, otherwise wait at most 5 seconds.
// Every posted operation writes a start and a done record (target tivro::main_thread_watchdog) with
// the caller's source position and the time it took on the UI thread. An exception escaping the
// operation is caught at the hand-off and becomes an error of kind Panicked. A blocking wait that gets no
// answer is recorded as a "Main Thread Timeout" crash event; the operation itself is not cancelled and still
// runs when the UI thread reaches it, its value then discarded.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/crash_logger.h"
#include "app/platform/ui_loop.h"
#include "core/clock.h"
#include "core/expected.h"

namespace tivro::utils::main_thread {

// Panicked: the operation threw. Timeout: a blocking wait passed its limit. Unavailable: the UI
// thread's loop no longer takes work, or dropped the operation unrun.
enum class MainThreadErrorKind { Panicked, Timeout, Unavailable };
using MainThreadError = core::Error<MainThreadErrorKind>;

template <class T>
using Outcome = std::expected<T, MainThreadError>;

inline constexpr std::chrono::seconds kBlockingLimit{5};

// The text of a caught exception: what() of a standard exception, a thrown text as is, anything
// else "unknown panic payload".
std::string panic_payload_to_string(std::exception_ptr payload);

namespace detail {

enum class Way { NoWait, Async, Blocking };

std::string panicked(const std::source_location& loc, std::string_view text);
void log_start(Way way, const std::source_location& loc);
void log_done(Way way, const std::source_location& loc, std::int64_t elapsed_ms);
void log_no_wait_panic(const std::source_location& loc, std::string_view text);
std::string post_failed();

template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The reply channel: one message (the value, or the panic text), or the news that the sending end
// was destroyed without one.
template <class V>
struct Reply {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<std::expected<V, std::string>> message;
  bool sender_gone = false;

  void send(std::expected<V, std::string> m) {
    {
      std::lock_guard lock(mutex);
      message.emplace(std::move(m));
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      sender_gone = true;
    }
    cv.notify_all();
  }
};

template <class F>
auto run_caught(F& op) -> std::expected<Value<std::invoke_result_t<F&>>, std::string> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      op();
      return std::monostate{};
    } else {
      return op();
    }
  } catch (...) {
    return std::unexpected(panic_payload_to_string(std::current_exception()));
  }
}

template <class T>
Outcome<T> unwrap(std::expected<Value<T>, std::string> m, const std::source_location& loc) {
  if (!m) return core::fail(MainThreadErrorKind::Panicked, panicked(loc, m.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*m);
  }
}

}  // namespace detail

// The awaitable outcome of run_on_main_async.
template <class T>
class Pending {
 public:
  using V = detail::Value<T>;
  Pending(std::shared_ptr<detail::Reply<V>> reply, std::source_location loc)
      : reply_(std::move(reply)), loc_(loc) {}
  explicit Pending(Outcome<T> ready) : ready_(std::move(ready)) {}

  // Waits without a limit.
  [[nodiscard]] Outcome<T> wait() {
    if (ready_) return std::move(*ready_);
    std::unique_lock lock(reply_->mutex);
    reply_->cv.wait(lock, [&] { return reply_->message.has_value() || reply_->sender_gone; });
    return take_locked();
  }

  // Waits until `deadline` on `clock`; none when it passed first (the operation goes on).
  [[nodiscard]] std::optional<Outcome<T>> wait_until(core::Clock& clock, core::Clock::time_point deadline) {
    if (ready_) return std::move(*ready_);
    std::unique_lock lock(reply_->mutex);
    if (!clock.wait_until(lock, reply_->cv, deadline,
                          [&] { return reply_->message.has_value() || reply_->sender_gone; }))
      return std::nullopt;
    return take_locked();
  }

 private:
  Outcome<T> take_locked() {
    if (!reply_->message)
      return core::fail(MainThreadErrorKind::Unavailable, "Failed to receive result from main thread");
    auto m = std::move(*reply_->message);
    reply_->message.reset();
    return detail::unwrap<T>(std::move(m), loc_);
  }

  std::shared_ptr<detail::Reply<V>> reply_;
  std::source_location loc_;
  std::optional<Outcome<T>> ready_;
};

class MainThreadRunner {
 public:
  // `crash_slot` is the application state's crash-logger slot; null while the state does not exist.
  MainThreadRunner(platform::UiLoop& loop, core::Clock& clock,
                   crash_logger::CrashLoggerSlot* crash_slot = nullptr)
      : loop_(loop), clock_(clock), crash_slot_(crash_slot) {}

  void set_crash_slot(crash_logger::CrashLoggerSlot* slot) { crash_slot_ = slot; }

  bool is_main_thread() const { return loop_.is_ui_thread(); }

  template <class F>
  void run_on_main(F op, std::source_location loc = std::source_location::current()) {
    auto task = [this, op = std::move(op), loc]() mutable {
      auto start = clock_.now();
      detail::log_start(detail::Way::NoWait, loc);
      auto result = detail::run_caught(op);
      if (!result) detail::log_no_wait_panic(loc, result.error());
      detail::log_done(detail::Way::NoWait, loc, elapsed_ms(start));
    };
    if (is_main_thread()) {
      task();
      return;
    }
    // A loop that no longer takes work drops the operation unrun; nothing waits for it.
    (void)loop_.post(make_posted(std::move(task)));
  }

  template <class F, class T = std::invoke_result_t<F&>>
  [[nodiscard]] Pending<T> run_on_main_async(F op,
                                             std::source_location loc = std::source_location::current()) {
    using V = detail::Value<T>;
    auto reply = std::make_shared<detail::Reply<V>>();
    auto task = make_reply_task<V>(detail::Way::Async, std::move(op), loc, reply);
    if (is_main_thread()) {
      task();
    } else if (!loop_.post(make_posted(std::move(task)))) {
      return Pending<T>(Outcome<T>(core::fail(MainThreadErrorKind::Unavailable, detail::post_failed())));
    }
    return Pending<T>(std::move(reply), loc);
  }

  template <class F, class T = std::invoke_result_t<F&>>
  [[nodiscard]] Outcome<T> run_on_main_blocking(F op,
                                                std::source_location loc = std::source_location::current()) {
    using V = detail::Value<T>;
    if (is_main_thread()) return detail::unwrap<T>(detail::run_caught(op), loc);
    auto reply = std::make_shared<detail::Reply<V>>();
    if (!loop_.post(make_posted(make_reply_task<V>(detail::Way::Blocking, std::move(op), loc, reply))))
      return core::fail(MainThreadErrorKind::Unavailable, detail::post_failed());
    std::unique_lock lock(reply->mutex);
    clock_.wait_for(lock, reply->cv, kBlockingLimit,
                    [&] { return reply->message.has_value() || reply->sender_gone; });
    if (reply->message) {
      auto m = std::move(*reply->message);
      reply->message.reset();
      return detail::unwrap<T>(std::move(m), loc);
    }
    lock.unlock();
    log_main_thread_timeout(loc, static_cast<unsigned>(kBlockingLimit.count()));
    return core::fail(MainThreadErrorKind::Timeout, "Timeout waiting for main thread operation");
  }

  // Records a blocking wait that got no answer: a crash event when the crash logger is there and free,
  // otherwise one ERROR record. Never blocks.
  void log_main_thread_timeout(const std::source_location& loc, unsigned seconds);

 private:
  // std::function needs a copyable callable; the shared hand-off lets move-only operations through.
  template <class Task>
  static std::function<void()> make_posted(Task task) {
    auto handoff = std::make_shared<Task>(std::move(task));
    return [handoff] { (*handoff)(); };
  }

  template <class V, class F>
  auto make_reply_task(detail::Way way, F op, std::source_location loc,
                       std::shared_ptr<detail::Reply<V>> reply) {
    // The sending end: closes the reply when the task is destroyed, run or not.
    auto sender = std::shared_ptr<void>(nullptr, [reply](void*) { reply->close(); });
    return [this, way, op = std::move(op), loc, reply, sender]() mutable {
      auto start = clock_.now();
      detail::log_start(way, loc);
      auto result = detail::run_caught(op);
      detail::log_done(way, loc, elapsed_ms(start));
      // When the waiting side has gone (time-out passed), the outcome is simply dropped here.
      reply->send(std::move(result));
    };
  }

  std::int64_t elapsed_ms(core::Clock::time_point start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count();
  }

  platform::UiLoop& loop_;
  core::Clock& clock_;
  crash_logger::CrashLoggerSlot* crash_slot_;
};

}  // namespace tivro::utils::main_thread
