#pragma once
// Turns each line a clean-up server writes to its standard output or error into a log record with
// the server's port as prefix and a level chosen from the line's words. The first 200 lines of a
// stream are logged; the rest are read and dropped so the server never blocks on a full pipe.

#include <spdlog/common.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tivro::llm {

enum class OutputStream { Stdout, Stderr };

inline constexpr std::size_t kLoggedLinesPerStream = 200;

spdlog::level::level_enum output_line_level(OutputStream stream, std::string_view line);

// Receives (level, message) for every record; the default writes to the server manager's logger.
using OutputRecordSink = std::function<void(spdlog::level::level_enum, const std::string&)>;

// Reads `fd` line by line until its end, then closes it. Runs on the calling thread.
void read_server_output(int fd, std::uint16_t port, OutputStream stream, const OutputRecordSink& sink);

// Starts a detached thread running read_server_output with the default sink.
void start_output_reader(int fd, std::uint16_t port, OutputStream stream);

}  // namespace tivro::llm
