#pragma once
// The local crash log: fatal crashes, errors the pages report and internal events, one JSON line per
// record in a daily file of the logs folder ("crashes-YYYY-MM-DD.jsonl"), read back as a summary,
// exported and cleared. A record never carries the user's text: messages and backtraces are
// sanitised (NULs removed, transcripts masked, long texts cut) before they are written.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/enum_text.h"

namespace tivro::crash_logger {

enum class CrashSeverity { Warn, Error, Fatal };
TIVRO_ENUM_TEXTS(CrashSeverity, "warn", "error", "fatal");
std::string_view severity_name(CrashSeverity severity);
std::optional<CrashSeverity> parse_severity(std::string_view name);

struct CrashReport {
  std::string timestamp;  // local RFC 3339 with offset
  std::string crash_type;
  std::string message;
  std::optional<std::string> backtrace;
  std::string app_version;
  std::string platform;
  CrashSeverity severity = CrashSeverity::Error;
  std::optional<std::string> bundle_hash;
  bool redaction_applied = false;
};

struct CrashLogSummary {
  std::uint64_t total_crashes = 0;
  std::vector<CrashReport> recent_crashes;  // newest first, at most 20
  std::vector<std::string> log_files;       // names, ascending byte order
  double total_size_mb = 0.0;
};

// JSON with the keys in their documented order.
nlohmann::ordered_json report_to_json(const CrashReport& report);
nlohmann::ordered_json summary_to_json(const CrashLogSummary& summary);
// One line of a crash file; unknown keys are ignored, `backtrace` and `bundle_hash` may be missing.
std::optional<CrashReport> parse_report(std::string_view line);

struct SanitizedPayload {
  std::string message;
  std::optional<std::string> backtrace;
  bool redaction_applied = false;
};

inline constexpr std::size_t kMessageLimit = 320;
inline constexpr std::size_t kBacktraceLimit = 4096;
inline constexpr std::uintmax_t kRotateBytes = 10'485'760;
inline constexpr std::size_t kFilesKept = 7;
inline constexpr std::size_t kSummaryRecords = 20;

SanitizedPayload sanitize_payload(std::string_view message, std::optional<std::string_view> backtrace);
// Removes NULs, trims white space and cuts to `limit` characters with a marker; sets `changed` on a cut.
std::string truncate_chars(std::string_view text, std::size_t limit, bool& changed);
// More than 200 alphabetic characters and more than 80 words.
bool looks_like_transcript(std::string_view text);

bool is_crash_file(std::string_view file_name);
// "crashes-" + local date + ".jsonl" for the given time.
std::string day_file_name(core::Clock::wall_time when);
// Local RFC 3339 text of `when`, with as many fraction digits as it needs (none, 3, 6 or 9).
std::string rfc3339_local(core::Clock::wall_time when);
// The build's operating system and architecture, e.g. "linux x86_64".
std::string platform_name();

// Keeps the 7 most recently modified crash files of the folder.
std::expected<void, std::string> cleanup_old_logs(const std::filesystem::path& folder);

class CrashLogger {
 public:
  CrashLogger(std::filesystem::path log_folder, std::string app_version,
              core::Clock& clock = core::system_clock());

  std::expected<void, std::string> log_js_error(std::string_view message,
                                                std::optional<std::string_view> stack, CrashSeverity severity,
                                                std::optional<std::string_view> bundle_id);
  std::expected<void, std::string> log_internal_event(std::string_view crash_type, std::string_view message,
                                                      std::optional<std::string_view> details,
                                                      CrashSeverity severity);
  CrashLogSummary get_crash_summary() const;
  std::expected<std::filesystem::path, std::string> export_logs() const;
  std::expected<void, std::string> clear_all_logs() const;

  // Appends one record to the day's file. Takes the folder explicitly so crash capture can write
  // without the logger object. Safe against concurrent writers: each record is one append.
  static std::expected<void, std::string> write_crash_to_file(const std::filesystem::path& folder,
                                                              const CrashReport& report,
                                                              core::Clock& clock = core::system_clock());

  const std::filesystem::path& log_folder() const { return folder_; }
  const std::string& app_version() const { return version_; }

  // Set by crash capture when it starts the signal listener for this logger.
  std::atomic<bool> listener_started{false};

 private:
  CrashReport make_report(std::string_view crash_type, std::string_view message,
                          std::optional<std::string_view> backtrace, CrashSeverity severity,
                          std::optional<std::string> bundle_hash) const;

  std::filesystem::path folder_;
  std::string version_;
  core::Clock& clock_;
};

// The application state's crash-logger slot: empty until crash-logger start-up fills it. Commands lock
// it; the main-thread runner only tries the lock without waiting.
struct CrashLoggerSlot {
  std::mutex mutex;
  std::optional<CrashLogger> logger;
};

}  // namespace tivro::crash_logger
