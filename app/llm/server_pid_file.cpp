#include "app/llm/server_pid_file.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::llm {

namespace fs = std::filesystem;

namespace {
TIVRO_DEFINE_LOGGER("tivro::llm::server_manager");
}  // namespace

std::optional<std::uint64_t> process_start_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields are counted after the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
    if (i == 22) {
      try {
        return std::stoull(field);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<fs::path> process_executable(pid_t pid) {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::expected<void, std::string> write_server_pid_file(const fs::path& file, pid_t pid) {
  auto ticks = process_start_ticks(pid);
  auto exe = process_executable(pid);
  if (!ticks || !exe) return std::unexpected(std::string("server process is not readable"));
  core::Json record{{"pid", pid}, {"executable", exe->string()}, {"start_ticks", *ticks}};
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto written = core::write_file_atomically(file, core::to_json_text(record));
  if (!written) return std::unexpected(std::string("could not write the server pid file"));
  return {};
}

std::optional<ServerPidRecord> read_server_pid_file(const fs::path& file) {
  auto text = core::read_file(file);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json) return std::nullopt;
  auto pid = core::json_field<std::int64_t>(*json, "pid");
  auto exe = core::json_field<std::string>(*json, "executable");
  auto ticks = core::json_field<std::uint64_t>(*json, "start_ticks");
  if (!pid || !exe || !ticks || *pid <= 1 || *pid > INT32_MAX) return std::nullopt;
  return ServerPidRecord{static_cast<pid_t>(*pid), *exe, *ticks};
}

void remove_server_pid_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

std::optional<pid_t> stop_orphaned_server(const fs::path& file, std::chrono::milliseconds limit) {
  auto record = read_server_pid_file(file);
  remove_server_pid_file(file);
  if (!record) return std::nullopt;
  // Hold the process through a pidfd first, so the checks and the signal concern the same process.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, record->pid, 0));
  if (pidfd < 0) return std::nullopt;
  auto ticks = process_start_ticks(record->pid);
  auto exe = process_executable(record->pid);
  bool same = ticks && exe && *ticks == record->start_ticks && exe->string() == record->executable;
  std::optional<pid_t> stopped;
  if (!same) {
    logger()->info("Process named by the LLM server pid file is no longer our server; leaving it alone");
  } else if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
    logger()->warn("Stopped LLM server left by an earlier run (PID: {})", record->pid);
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.count()));  // readable once the process has exited
    stopped = record->pid;
  }
  ::close(pidfd);
  return stopped;
}

}  // namespace tivro::llm
