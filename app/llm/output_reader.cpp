#include "app/llm/output_reader.h"

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::llm {

namespace {}  // namespace

spdlog::level::level_enum output_line_level(OutputStream stream, std::string_view line) {
  std::string lower = core::ascii_lower(line);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (stream == OutputStream::Stdout) {
    return has("metal") || has("gpu") || has("n_gpu_layers") || has("ggml") ? spdlog::level::info
                                                                            : spdlog::level::debug;
  }
  return has("error") || has("fail") ? spdlog::level::warn : spdlog::level::debug;
}

void read_server_output(int fd, std::uint16_t port, OutputStream stream, const OutputRecordSink& sink) {
  std::string pending;
  std::size_t count = 0;
  char buffer[4096];
  auto emit = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!core::is_valid_utf8(line)) return;
    ++count;
    if (count > kLoggedLinesPerStream) return;
    sink(output_line_level(stream, line), fmt::format("LLM[{}] {}", port, line));
  };
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = pending.find('\n')) != std::string::npos) {
      emit(pending.substr(0, pos));
      pending.erase(0, pos + 1);
    }
  }
  if (!pending.empty()) emit(std::move(pending));
  ::close(fd);
}

void start_output_reader(int fd, std::uint16_t port, OutputStream stream) {
  if (fd < 0) return;
  std::thread([fd, port, stream] {
    auto logger = core::log::get("tivro::llm::server_manager");
    read_server_output(fd, port, stream, [&](spdlog::level::level_enum level, const std::string& msg) {
      logger->log(level, msg);
    });
  }).detach();
}

}  // namespace tivro::llm
