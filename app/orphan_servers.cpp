#include "app/orphan_servers.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::orphan_servers {
namespace fs = std::filesystem;
namespace {
TIVRO_DEFINE_LOGGER("tivro::orphan_servers");

std::optional<fs::path> executable_of(pid_t pid) {
  std::error_code ec;
  auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

struct Record {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  std::string exe;
  pid_t owner_pid = 0;
  unsigned long long owner_start_time = 0;
};

std::optional<Record> parse_record(const std::string& text) {
  auto json = core::parse_json(text);
  if (!json) return std::nullopt;
  auto pid = core::json_field<pid_t>(*json, "pid");
  auto start = core::json_field<unsigned long long>(*json, "start_time");
  auto exe = core::json_field<std::string>(*json, "exe");
  auto owner = core::json_field<pid_t>(*json, "owner_pid");
  auto owner_start = core::json_field<unsigned long long>(*json, "owner_start_time");
  if (!pid || !start || !exe || !owner || !owner_start || *pid <= 1) return std::nullopt;
  return Record{*pid, *start, *exe, *owner, *owner_start};
}

bool same_process_alive(pid_t pid, unsigned long long start_time) {
  auto now = process_start_time(pid);
  return now && *now == start_time;
}
}  // namespace

std::optional<unsigned long long> process_start_time(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: fields count from the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

fs::path records_dir(const fs::path& data_dir) {
  return data_dir / "llm-servers";
}

std::expected<void, std::string> record_server(const fs::path& data_dir, pid_t pid) {
  auto start = process_start_time(pid);
  auto exe = executable_of(pid);
  auto owner_start = process_start_time(getpid());
  if (!start || !exe || !owner_start)
    return std::unexpected(std::string("the server process is not running"));
  core::Json record{{"pid", pid},
                    {"start_time", *start},
                    {"exe", exe->string()},
                    {"owner_pid", getpid()},
                    {"owner_start_time", *owner_start}};
  std::error_code ec;
  fs::create_directories(records_dir(data_dir), ec);
  auto written = core::write_file_atomically(records_dir(data_dir) / (std::to_string(pid) + ".json"),
                                             core::to_json_text(record));
  if (!written) return std::unexpected(std::string("could not write the server's pid file"));
  return {};
}

void forget_server(const fs::path& data_dir, pid_t pid) {
  std::error_code ec;
  fs::remove(records_dir(data_dir) / (std::to_string(pid) + ".json"), ec);
}

std::expected<SweepResult, std::string> sweep(const fs::path& data_dir) {
  SweepResult result;
  auto dir = records_dir(data_dir);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return result;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& entry : it) {
    if (entry.path().extension() != ".json") continue;
    auto text = core::read_file(entry.path());
    if (!text) continue;
    auto record = parse_record(*text);
    if (!record) {
      logger()->warn("Ignoring an unreadable local server pid file");
      continue;
    }
    if (!same_process_alive(record->pid, record->start_time)) {
      fs::remove(entry.path(), ec);
      ++result.stale_records_removed;
      continue;
    }
    auto exe = executable_of(record->pid);
    if (!exe || exe->string() != record->exe) {
      // The pid now belongs to another program: the record is stale, the process is not ours.
      fs::remove(entry.path(), ec);
      ++result.stale_records_removed;
      continue;
    }
    if (same_process_alive(record->owner_pid, record->owner_start_time)) continue;  // its owner still runs
    if (::kill(record->pid, SIGTERM) == 0) {
      ++result.signalled;
      logger()->info("Stopped an orphaned local model server; pid={}", record->pid);
    }
    fs::remove(entry.path(), ec);
  }
  return result;
}

}  // namespace tivro::orphan_servers
