#include "app/launch_logging.h"

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "core/ascii.h"

namespace tivro::launch_logging {
namespace {

constexpr std::size_t kDeferredLimit = 1 << 20;
constexpr std::uint16_t kKeptLogDays = 14;

// Keeps records until the real log file exists, then forwards everything to it.
class DeferredSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void install(spdlog::sink_ptr target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
    for (auto& msg : buffered_) target_->log(msg);
    buffered_.clear();
    buffered_bytes_ = 0;
    target_->flush();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (target_) {
      target_->log(msg);
      return;
    }
    std::size_t size = msg.payload.size() + msg.logger_name.size();
    if (buffered_bytes_ + size > kDeferredLimit) return;  // beyond the limit records are dropped
    buffered_bytes_ += size;
    buffered_.emplace_back(msg);
  }
  void flush_() override {
    if (target_) target_->flush();
  }

 private:
  spdlog::sink_ptr target_;
  std::deque<spdlog::details::log_msg_buffer> buffered_;
  std::size_t buffered_bytes_ = 0;
};

std::shared_ptr<DeferredSink>& deferred() {
  static auto sink = std::make_shared<DeferredSink>();
  return sink;
}

std::unique_ptr<spdlog::formatter> line_format() {
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

std::optional<spdlog::level::level_enum> parse_level(std::string level) {
  level = core::ascii_lower(level);
  if (level == "trace") return spdlog::level::trace;
  if (level == "debug") return spdlog::level::debug;
  if (level == "info") return spdlog::level::info;
  if (level == "warn") return spdlog::level::warn;
  if (level == "error") return spdlog::level::err;
  if (level == "off") return spdlog::level::off;
  return std::nullopt;
}

// How specifically a directive names a target: 0 when it does not cover it; a module path covers
// itself and everything below it ("tivro" covers "tivro::audio::capture"), more specifically the
// longer it is; the program-wide names "tivro_app" and "tivro_app_lib" cover every module of ours,
// least specifically.
std::size_t specificity(std::string_view directive, std::string_view target) {
  if (directive == target) return directive.size() + 2;
  if (target.starts_with(directive) && target.substr(directive.size()).starts_with("::"))
    return directive.size() + 1;
  if ((directive == "tivro_app" || directive == "tivro_app_lib") &&
      (target == "tivro" || target.starts_with("tivro::")))
    return 1;
  return 0;
}

}  // namespace

std::optional<core::log::Filter> parse_filter(std::string_view text) {
  std::optional<spdlog::level::level_enum> fallback;
  std::map<std::string, spdlog::level::level_enum, std::less<>> directives;
  std::size_t start = 0;
  bool any = false;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    auto part = std::string(core::ascii_trim(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), " \t"));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (part.empty()) continue;
    any = true;
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      auto level = parse_level(part);
      if (!level) return std::nullopt;
      fallback = *level;
      continue;
    }
    auto target = std::string(core::ascii_trim(std::string_view(part).substr(0, eq), " \t"));
    auto level = parse_level(std::string(core::ascii_trim(std::string_view(part).substr(eq + 1), " \t")));
    if (target.empty() || !level) return std::nullopt;
    directives[target] = *level;
  }
  if (!any) return std::nullopt;
  return core::log::Filter([fallback, directives](std::string_view target) {
    std::size_t best = 0;
    std::optional<spdlog::level::level_enum> chosen;
    for (const auto& [name, level] : directives) {
      if (auto score = specificity(name, target); score > best) {
        best = score;
        chosen = level;
      }
    }
    if (chosen) return *chosen;
    return fallback.value_or(spdlog::level::off);
  });
}

bool configure() {
  const char* env = std::getenv(kFilterVariable);
  std::optional<core::log::Filter> filter;
  bool used_env = false;
  if (env != nullptr && *env != '\0') {
    filter = parse_filter(env);
    used_env = filter.has_value();
  }
  if (!filter) filter = parse_filter(kDefaultFilter);
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_formatter(line_format());
  core::log::configure({err, deferred()}, *filter);
  return env == nullptr || *env == '\0' || used_env;
}

void open_backend_log(const std::filesystem::path& logs_dir) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  try {
    auto file = std::make_shared<spdlog::sinks::daily_file_sink_mt>((logs_dir / "backend.log").string(), 0, 0,
                                                                    false, kKeptLogDays);
    file->set_formatter(line_format());
    deferred()->install(std::move(file));
  } catch (const spdlog::spdlog_ex& e) {
    core::log::get("tivro::launch_logging")->warn("Could not open the back-end log file: {}", e.what());
  }
}

}  // namespace tivro::launch_logging
