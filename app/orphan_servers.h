#pragma once
// Local model servers this program started, recorded in pid files so that a later start can end the
// ones a crashed instance left behind, and only those: a process is ended only when it is still the
// very process recorded (same pid, same start time, same executable) and the instance that started it
// is gone. Other instances' live servers and unrelated processes are never touched.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "core/expected.h"

namespace tivro::orphan_servers {

// NotRunning: the server to record is no longer running (or cannot be inspected). Io: the records
// cannot be written or read.
enum class OrphanServersErrorKind { NotRunning, Io };
using OrphanServersError = core::Error<OrphanServersErrorKind>;

// The folder of the pid files: "llm-servers" in the data folder.
std::filesystem::path records_dir(const std::filesystem::path& data_dir);

// Records a server the program just started (the owner is this process).
[[nodiscard]] std::expected<void, OrphanServersError> record_server(const std::filesystem::path& data_dir,
                                                                    pid_t pid);
// Forgets a server the program stopped itself.
void forget_server(const std::filesystem::path& data_dir, pid_t pid);

struct SweepResult {
  int signalled = 0;
  int stale_records_removed = 0;
};

// Ends every recorded server whose owner is gone; removes records of processes that no longer exist.
// Fails only when the records cannot be read at all.
[[nodiscard]] std::expected<SweepResult, OrphanServersError> sweep(const std::filesystem::path& data_dir);

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat), or none.
std::optional<unsigned long long> process_start_time(pid_t pid);

}  // namespace tivro::orphan_servers
