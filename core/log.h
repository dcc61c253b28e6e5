#pragma once
// Structured logging: one spdlog logger per target (the module path, e.g. "tivro::audio::capture"),
// all writing to the same sinks. The level of each target comes from one filter that start-up
// installs (from the environment, else info for the program's own modules); until then every target
// logs at info to standard error.

#include <spdlog/spdlog.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tivro::core::log {

// Returns the logger of `target`, creating it on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The level a target logs at.
using Filter = std::function<spdlog::level::level_enum(std::string_view target)>;

// Replaces the sinks and filter of every logger, existing and future.
void configure(std::vector<spdlog::sink_ptr> sinks, Filter filter);

}  // namespace tivro::core::log

// TIVRO_DEFINE_LOGGER("tivro::module") defines the file's own `logger()`: the logger of that target,
// looked up once. Put it in the file's anonymous namespace (or its namespace: the function is static).
// TIVRO_DEFINE_NAMED_LOGGER(name, "target") does the same for a file that logs to several targets.
#define TIVRO_DEFINE_NAMED_LOGGER(name, target)                        \
  [[maybe_unused]] static std::shared_ptr<spdlog::logger> name() {     \
    static const auto tivro_logger_ = ::tivro::core::log::get(target); \
    return tivro_logger_;                                              \
  }                                                                    \
  static_assert(true, "")
#define TIVRO_DEFINE_LOGGER(target) TIVRO_DEFINE_NAMED_LOGGER(logger, target)
