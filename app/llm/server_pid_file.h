#pragma once
// The clean-up server's process-id file. A server left running by an earlier run (after a crash of
// the program) is found through this file and stopped only when the process it names is still that
// server: the same executable and the same start time. Processes are never picked by a name
// pattern, which could hit another user's or another program's process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.h"

namespace tivro::llm {

// Unreadable: the server process cannot be inspected (it ended, or /proc does not show it). Io: the
// file could not be written.
enum class PidFileErrorKind { Unreadable, Io };
using PidFileError = core::Error<PidFileErrorKind>;

inline constexpr std::string_view kServerPidFileName = "llm-server.pid";

struct ServerPidRecord {
  pid_t pid = 0;
  std::string executable;
  std::uint64_t start_ticks = 0;
};

// Start time of a process in clock ticks since boot (/proc/<pid>/stat), or none.
std::optional<std::uint64_t> process_start_ticks(pid_t pid);
std::optional<std::filesystem::path> process_executable(pid_t pid);

[[nodiscard]] std::expected<void, PidFileError> write_server_pid_file(const std::filesystem::path& file,
                                                                      pid_t pid);
std::optional<ServerPidRecord> read_server_pid_file(const std::filesystem::path& file);
void remove_server_pid_file(const std::filesystem::path& file);

// Stops the server the file names when it is still that server, waits up to `limit` for it to go,
// and removes the file. Returns the process id that was stopped.
std::optional<pid_t> stop_orphaned_server(const std::filesystem::path& file,
                                          std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tivro::llm
