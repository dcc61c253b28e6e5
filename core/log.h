#pragma once
// Structured logging: one spdlog logger per target (the module path, e.g. "tivro::audio::capture"),
// all writing to the same sinks. The level of each target comes from one filter that start-up
// installs (from the environment, else info for the program's own modules); until then every target
// logs at info to standard error.

#include <spdlog/spdlog.h>

#include <functional>
#include <memory>
#include <string_view>

namespace tivro::core::log {

// Returns the logger of `target`, creating it on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The level a target logs at.
using Filter = std::function<spdlog::level::level_enum(std::string_view target)>;

// Replaces the sinks and filter of every logger, existing and future.
void configure(std::vector<spdlog::sink_ptr> sinks, Filter filter);

}  // namespace tivro::core::log
