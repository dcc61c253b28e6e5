#pragma once
// Captures the log records of a test: while the object lives every logger writes, at every level, to
// memory only, and the test reads the records back as "target|level|message" lines or searches the
// text of them all. When it goes, the loggers write to standard error at info again.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace tivro::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    sink_->set_pattern("%n|%l|%v");
    core::log::configure({sink_}, [](std::string_view) { return spdlog::level::trace; });
  }
  ~LogCapture() {
    core::log::configure({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()},
                         [](std::string_view) { return spdlog::level::info; });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record so far, as "target|level|message".
  std::vector<std::string> lines() const { return sink_->lines(); }
  // The records of one target, as "level|message".
  std::vector<std::string> of(std::string_view target) const {
    std::vector<std::string> out;
    std::string prefix = std::string(target) + "|";
    for (auto& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }
  // All records, one per line.
  std::string text() const {
    std::string all;
    for (const auto& l : lines()) all.append(l).push_back('\n');
    return all;
  }
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  // How often `needle` occurs in the records (occurrences do not overlap).
  std::size_t count(std::string_view needle) const {
    const auto all = text();
    std::size_t n = 0;
    for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + needle.size()))
      ++n;
    return n;
  }

 private:
  // Keeps every formatted record, without its line end.
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(base_sink<std::mutex>::mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      base_sink<std::mutex>::formatter_->format(msg, formatted);
      std::string line(formatted.data(), formatted.size());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      lines_.push_back(std::move(line));
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace tivro::testing
