#pragma once
// Crash-logger start-up for the running program: the logs folder under the data folder, the logger in
// the application state's slot, and the reporter that records failures escaping a task or a command.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/crash_logger.h"
#include "core/clock.h"

namespace tivro::program {

using FailureReporter = std::function<void(std::string_view where, std::string_view what)>;

// Creates <data>/logs (with its parents), stores a logger for it in `slot`, prunes old crash files and
// prints "✅ Crash logger initialized" to `out`. When the folder cannot be created nothing is started,
// the slot stays empty and the result is false.
bool start_crash_logger(crash_logger::CrashLoggerSlot& slot, const std::filesystem::path& data_dir,
                        const std::string& app_version, core::Clock& clock, std::ostream* out);

// A reporter that writes one fatal "Velmor Panic" record per failure into `log_folder` (message
// "<where>: <what>", sanitised) and logs "Application crashed: " with the same sanitised message (it
// replaces the runtime's own error line). It never reads the slot, so a poisoned or busy slot does
// not lose a record.
FailureReporter crash_failure_reporter(std::filesystem::path log_folder, std::string app_version,
                                       core::Clock& clock);

}  // namespace tivro::program
