#pragma once
// Captures the log records of a test: while the object lives every record also goes to an in-memory
// sink, at every level, and the test reads them back as "target|level|message" lines.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"

namespace tivro::testing {

class LogCapture {
 public:
  LogCapture() : ring_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    ring_->set_pattern("%n|%l|%v");
    core::log::configure({std::make_shared<spdlog::sinks::stderr_color_sink_mt>(), ring_},
                         [](std::string_view) { return spdlog::level::trace; });
  }
  ~LogCapture() {
    core::log::configure({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()},
                         [](std::string_view) { return spdlog::level::info; });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return ring_->last_formatted(); }
  // The records of one target, as "level|message".
  std::vector<std::string> of(std::string_view target) const {
    std::vector<std::string> out;
    std::string prefix = std::string(target) + "|";
    for (auto& l : lines()) {
      if (l.starts_with(prefix)) {
        std::string rest = l.substr(prefix.size());
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
        out.push_back(rest);
      }
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring_;
};

}  // namespace tivro::testing
