#pragma once
// Logging of the running program: every record goes to standard error and to the back-end log, which
// keeps records in memory (up to 1 MiB) until the daily log file in the logs folder is opened. The
// level of each target comes from a filter read from the environment (TIVRO_LOG), else info for the
// program's own modules and nothing from others.

#include <spdlog/common.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace tivro::launch_logging {

inline constexpr const char* kFilterVariable = "TIVRO_LOG";
inline constexpr const char* kDefaultFilter = "tivro_app_lib=info,tivro_app=info,tivro=info";

// A filter of comma-separated directives "target=level" or "level" (the default for every target);
// a directive names a target and everything below it ("tivro" covers "tivro::audio::capture"), the
// most specific one wins, and targets no directive covers log nothing. None when the text is invalid.
std::optional<core::log::Filter> parse_filter(std::string_view text);

// Installs the sinks and the filter (from the environment, else the default). Returns false when the
// environment's filter was invalid and the default was used.
bool configure();

// Opens the daily back-end log file ("backend.log", old days pruned) in `logs_dir` behind the
// deferred writer, replaying what was kept in memory.
void open_backend_log(const std::filesystem::path& logs_dir);

}  // namespace tivro::launch_logging
