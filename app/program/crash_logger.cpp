#include "app/program/crash_logger.h"

#include <ostream>

#include "core/log.h"

namespace tivro::program {
namespace fs = std::filesystem;

bool start_crash_logger(crash_logger::CrashLoggerSlot& slot, const fs::path& data_dir,
                        const std::string& app_version, core::Clock& clock, std::ostream* out) {
  const fs::path folder = data_dir / "logs";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  (void)crash_logger::cleanup_old_logs(folder);
  {
    std::lock_guard lock(slot.mutex);
    slot.logger.emplace(folder, app_version, clock);
  }
  if (out != nullptr) {
    *out << "✅ Crash logger initialized\n";
    out->flush();
  }
  return true;
}

FailureReporter crash_failure_reporter(fs::path log_folder, std::string app_version, core::Clock& clock) {
  return [folder = std::move(log_folder), version = std::move(app_version), &clock](std::string_view where,
                                                                                    std::string_view what) {
    const std::string text = std::string(where) + ": " + std::string(what);
    auto clean = crash_logger::sanitize_payload(text, std::nullopt);
    crash_logger::CrashReport report;
    report.timestamp = crash_logger::rfc3339_local(clock.wall_now());
    report.crash_type = "Velmor Panic";
    report.message = std::move(clean.message);
    report.backtrace = std::move(clean.backtrace);
    report.app_version = version;
    report.platform = crash_logger::platform_name();
    report.severity = crash_logger::CrashSeverity::Fatal;
    report.redaction_applied = clean.redaction_applied;
    if (auto written = crash_logger::CrashLogger::write_crash_to_file(folder, report, clock); !written) {
      core::log::get("tivro::crash_logger")->error("Failed to write crash log: {}", written.error());
    }
    core::log::get("tivro::crash_logger")->error("Application crashed: {}", report.message);
  };
}

}  // namespace tivro::program
