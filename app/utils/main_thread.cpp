#include "app/utils/main_thread.h"

#include "core/enum_text.h"
#include "core/log.h"

namespace tivro::utils::main_thread {

namespace {
TIVRO_DEFINE_NAMED_LOGGER(watchdog, "tivro::main_thread_watchdog");
TIVRO_DEFINE_LOGGER("tivro::utils::main_thread");

const char* start_message(detail::Way way) {
  static constexpr auto kTexts = core::make_enum_texts<detail::Way>(
      "Way", "main_thread_task start", "main_thread_task start (async)", "main_thread_task start (blocking)");
  return kTexts.text(way).data();
}

const char* done_message(detail::Way way) {
  static constexpr auto kTexts = core::make_enum_texts<detail::Way>(
      "Way", "main_thread_task done", "main_thread_task done (async)", "main_thread_task done (blocking)");
  return kTexts.text(way).data();
}
}  // namespace

std::string panic_payload_to_string(std::exception_ptr payload) {
  try {
    std::rethrow_exception(std::move(payload));
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string("unknown panic payload");
  } catch (...) {
    return "unknown panic payload";
  }
}

namespace detail {

std::string panicked(const std::source_location& loc, std::string_view text) {
  return "Main thread task panicked at " + std::string(loc.file_name()) + ":" + std::to_string(loc.line()) +
         ": " + std::string(text);
}

void log_start(Way way, const std::source_location& loc) {
  watchdog()->info("{} file={} line={}", start_message(way), loc.file_name(), loc.line());
}

void log_done(Way way, const std::source_location& loc, std::int64_t elapsed_ms) {
  watchdog()->info("{} file={} line={} elapsed_ms={}", done_message(way), loc.file_name(), loc.line(),
                   elapsed_ms);
}

void log_no_wait_panic(const std::source_location& loc, std::string_view text) {
  logger()->error("{}", panicked(loc, text));
}

std::string post_failed() {
  return "Failed to run on main thread: the UI event loop no longer accepts work";
}

}  // namespace detail

void MainThreadRunner::log_main_thread_timeout(const std::source_location& loc, unsigned seconds) {
  std::string message = "Timeout waiting for main thread operation (" + std::to_string(seconds) + "s) at " +
                        loc.file_name() + ":" + std::to_string(loc.line());
  if (crash_slot_ == nullptr) {
    logger()->error("{}", message);
    return;
  }
  std::unique_lock lock(crash_slot_->mutex, std::try_to_lock);
  if (!lock.owns_lock() || !crash_slot_->logger) {
    logger()->error("{}", message);
    return;
  }
  auto written = crash_slot_->logger->log_internal_event("Main Thread Timeout", message, std::nullopt,
                                                         crash_logger::CrashSeverity::Error);
  if (!written) logger()->error("Failed to write main thread timeout log: {}", written.error());
}

}  // namespace tivro::utils::main_thread
