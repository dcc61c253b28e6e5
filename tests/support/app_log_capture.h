#pragma once
// Test helper: routes every logger into memory as text, so a test can search the records written.

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

#include "core/log.h"

namespace tivro::testing {

class LogTextCapture {
 public:
  LogTextCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%l %n %v");
    core::log::configure({sink_}, [](std::string_view) { return spdlog::level::trace; });
  }
  ~LogTextCapture() {
    core::log::configure({}, [](std::string_view) { return spdlog::level::info; });
  }

  std::string text() {
    sink_->flush();
    return stream_.str();
  }
  bool contains(std::string_view needle) { return text().find(needle) != std::string::npos; }
  std::size_t count(std::string_view needle) {
    auto all = text();
    std::size_t n = 0;
    for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + needle.size()))
      ++n;
    return n;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace tivro::testing
