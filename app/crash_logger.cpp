#include "app/crash_logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/base/sanitization.h"
#include "core/ascii.h"
#include "core/atomic_file.h"
#include "core/enum_text.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rfc3339.h"
#include "core/utf8.h"

namespace tivro::crash_logger {

namespace fs = std::filesystem;

namespace {

TIVRO_DEFINE_LOGGER("tivro::crash_logger");

// Removes NULs and trims white space at both ends; returns the code points of the result.
std::string strip_and_trim(std::string_view text) {
  std::string no_nul;
  no_nul.reserve(text.size());
  for (char ch : text)
    if (ch != '\0') no_nul.push_back(ch);
  auto cps = core::decode_utf8_chars(no_nul);
  std::size_t first = 0;
  std::size_t last = cps.size();
  while (first < last && core::is_unicode_white_space(cps[first].cp)) ++first;
  while (last > first && core::is_unicode_white_space(cps[last - 1].cp)) --last;
  if (first == last) return {};
  return no_nul.substr(cps[first].offset, cps[last - 1].offset + cps[last - 1].length - cps[first].offset);
}

std::size_t char_count(std::string_view text) {
  return core::utf8_length(text);
}

bool redaction_enabled() {
  const char* v = std::getenv("TIVRO_CRASH_REDACTION");
  if (v == nullptr) return true;
  std::string value(v);
  const std::string lower = core::ascii_lower(value);
  if (value != "0" && lower != "false") return true;
  // Turning masking off is a diagnostics switch; make it visible once per run.
  static std::once_flag warned;
  std::call_once(warned, [] {
    logger()->warn(
        "Crash log transcript redaction is off (TIVRO_CRASH_REDACTION); records may carry user text");
  });
  return false;
}

// Masks a transcript-like text (switch on) or cuts it to `limit` characters.
std::string sanitize_text(std::string_view text, std::size_t limit, bool redact, bool& flag) {
  if (!redact) return truncate_chars(text, limit, flag);
  std::string trimmed = strip_and_trim(text);
  if (trimmed.empty()) return trimmed;
  if (looks_like_transcript(trimmed)) {
    flag = true;
    return "[REDACTED transcript len=" + std::to_string(char_count(trimmed)) + "]";
  }
  return truncate_chars(trimmed, limit, flag);
}

std::string error_text(int err) {
  return std::strerror(err);
}

std::string local_format(core::Clock::wall_time when, const char* format) {
  std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::vector<fs::directory_entry> list_folder(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> out;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    out.push_back(*it);
  }
  return out;
}

std::string file_name_of(const fs::directory_entry& entry) {
  return entry.path().filename().string();
}

// Appends the whole line in one write on an O_APPEND descriptor, so concurrent writers (commands,
// panic hook, signal listener) never interleave inside a record, then syncs it to disk.
std::expected<void, CrashLogError> append_line(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail(CrashLogErrorKind::Io, error_text(errno));
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(CrashLogErrorKind::Io, error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(CrashLogErrorKind::Io, error_text(err));
  }
  ::close(fd);
  return {};
}

}  // namespace

std::string_view severity_name(CrashSeverity severity) {
  return core::enum_text(severity);
}

std::optional<CrashSeverity> parse_severity(std::string_view name) {
  return core::enum_from_text<CrashSeverity>(name);
}

nlohmann::ordered_json report_to_json(const CrashReport& r) {
  nlohmann::ordered_json j;
  j["timestamp"] = r.timestamp;
  j["crash_type"] = r.crash_type;
  j["message"] = r.message;
  j["backtrace"] = core::json_or_null(r.backtrace);
  j["app_version"] = r.app_version;
  j["platform"] = r.platform;
  j["severity"] = std::string(severity_name(r.severity));
  if (r.bundle_hash) j["bundle_hash"] = *r.bundle_hash;
  j["redaction_applied"] = r.redaction_applied;
  return j;
}

nlohmann::ordered_json summary_to_json(const CrashLogSummary& s) {
  nlohmann::ordered_json j;
  j["total_crashes"] = s.total_crashes;
  j["recent_crashes"] = nlohmann::ordered_json::array();
  for (const auto& r : s.recent_crashes) j["recent_crashes"].push_back(report_to_json(r));
  j["log_files"] = s.log_files;
  j["total_size_mb"] = s.total_size_mb;
  return j;
}

std::optional<CrashReport> parse_report(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto optional_text = [&](const char* key, bool& ok) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) ok = false;
    return ok ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  CrashReport r;
  auto timestamp = text("timestamp"), type = text("crash_type"), message = text("message");
  auto version = text("app_version"), platform = text("platform"), severity = text("severity");
  auto redacted = j.find("redaction_applied");
  if (!timestamp || !type || !message || !version || !platform || !severity || redacted == j.end() ||
      !redacted->is_boolean() || !core::parse_rfc3339(*timestamp))
    return std::nullopt;
  auto sev = parse_severity(*severity);
  if (!sev) return std::nullopt;
  bool ok = true;
  r.backtrace = optional_text("backtrace", ok);
  r.bundle_hash = optional_text("bundle_hash", ok);
  if (!ok) return std::nullopt;
  r.timestamp = std::move(*timestamp);
  r.crash_type = std::move(*type);
  r.message = std::move(*message);
  r.app_version = std::move(*version);
  r.platform = std::move(*platform);
  r.severity = *sev;
  r.redaction_applied = redacted->get<bool>();
  return r;
}

std::string truncate_chars(std::string_view text, std::size_t limit, bool& changed) {
  std::string trimmed = strip_and_trim(text);
  auto cps = core::decode_utf8_chars(trimmed);
  if (cps.size() <= limit) return trimmed;
  changed = true;
  std::string out =
      limit == 0 ? std::string() : trimmed.substr(0, cps[limit - 1].offset + cps[limit - 1].length);
  out += "\u2026 [truncated " + std::to_string(cps.size() - limit) + " chars]";
  return out;
}

bool looks_like_transcript(std::string_view text) {
  std::size_t alphabetic = 0;
  std::size_t words = 0;
  bool in_word = false;
  for (const auto& ch : core::decode_utf8_chars(text)) {
    if (u_hasBinaryProperty(static_cast<UChar32>(ch.cp), UCHAR_ALPHABETIC)) ++alphabetic;
    bool space = core::is_unicode_white_space(ch.cp);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return alphabetic > 200 && words > 80;
}

SanitizedPayload sanitize_payload(std::string_view message, std::optional<std::string_view> backtrace) {
  bool redact = redaction_enabled();
  SanitizedPayload out;
  out.message = sanitize_text(message, kMessageLimit, redact, out.redaction_applied);
  // Backtraces and event details can carry a transcript just as well as a message can (a diagnostics
  // incident's details, a stack with the text in it), so they get the same test.
  if (backtrace) out.backtrace = sanitize_text(*backtrace, kBacktraceLimit, redact, out.redaction_applied);
  return out;
}

bool is_crash_file(std::string_view name) {
  return name.size() >= 14 && name.starts_with("crashes-") && name.ends_with(".jsonl") &&
         core::is_valid_utf8(name);
}

std::string day_file_name(core::Clock::wall_time when) {
  return "crashes-" + local_format(when, "%Y-%m-%d") + ".jsonl";
}

std::string rfc3339_local(core::Clock::wall_time when) {
  return core::format_rfc3339_local(when, core::Rfc3339Fraction::AutoSi);
}

std::string platform_name() {
#if defined(__APPLE__)
  std::string os = "macos";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + " x86_64";
#elif defined(__aarch64__)
  return os + " aarch64";
#else
  return os + " unknown";
#endif
}

std::expected<void, CrashLogError> cleanup_old_logs(const fs::path& folder) {
  std::error_code ec;
  auto entries = list_folder(folder, ec);
  if (ec) return core::fail(CrashLogErrorKind::Io, ec.message());
  struct Item {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Item> files;
  for (const auto& e : entries) {
    if (!is_crash_file(file_name_of(e))) continue;
    std::error_code mec;
    auto mtime = fs::last_write_time(e.path(), mec);
    if (mec) mtime = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    files.push_back({e.path(), mtime});
  }
  if (files.size() <= kFilesKept) return {};
  std::stable_sort(files.begin(), files.end(),
                   [](const Item& a, const Item& b) { return a.mtime < b.mtime; });
  for (std::size_t i = 0; i + kFilesKept < files.size(); ++i) {
    std::error_code rec;
    if (!fs::remove(files[i].path, rec) && rec)
      logger()->error("Failed to remove old log file: {}", rec.message());
  }
  return {};
}

CrashLogger::CrashLogger(fs::path log_folder, std::string app_version, core::Clock& clock)
    : folder_(std::move(log_folder)), version_(std::move(app_version)), clock_(clock) {}

CrashReport CrashLogger::make_report(std::string_view crash_type, std::string_view message,
                                     std::optional<std::string_view> backtrace, CrashSeverity severity,
                                     std::optional<std::string> bundle_hash) const {
  auto clean = sanitize_payload(message, backtrace);
  CrashReport r;
  r.timestamp = rfc3339_local(clock_.wall_now());
  r.crash_type = std::string(crash_type);
  r.message = std::move(clean.message);
  r.backtrace = std::move(clean.backtrace);
  r.app_version = version_;
  r.platform = platform_name();
  r.severity = severity;
  r.bundle_hash = std::move(bundle_hash);
  r.redaction_applied = clean.redaction_applied;
  return r;
}

std::expected<void, CrashLogError> CrashLogger::log_js_error(std::string_view message,
                                                             std::optional<std::string_view> stack,
                                                             CrashSeverity severity,
                                                             std::optional<std::string_view> bundle_id) {
  std::optional<std::string> hash;
  if (bundle_id) hash = utils::sanitization::hash_identifier(*bundle_id);
  return write_crash_to_file(
      folder_, make_report("JavaScript Error", message, stack, severity, std::move(hash)), clock_);
}

std::expected<void, CrashLogError> CrashLogger::log_internal_event(std::string_view crash_type,
                                                                   std::string_view message,
                                                                   std::optional<std::string_view> details,
                                                                   CrashSeverity severity) {
  return write_crash_to_file(folder_, make_report(crash_type, message, details, severity, std::nullopt),
                             clock_);
}

std::expected<void, CrashLogError> CrashLogger::write_crash_to_file(const fs::path& folder,
                                                                    const CrashReport& report,
                                                                    core::Clock& clock) {
  auto now = clock.wall_now();
  std::string name = day_file_name(now);
  fs::path path = folder / name;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size >= kRotateBytes) {
    std::string stem = path.stem().string();
    fs::path rotated = folder / (stem + "-" + local_format(now, "%H%M%S") + ".jsonl");
    std::error_code rec;
    fs::rename(path, rotated, rec);
    // Losing the crash record is worse than one oversized file: append anyway and try again next time.
    if (rec) logger()->warn("Failed to rotate crash log: {}", rec.message());
  }
  std::string line;
  try {
    line = report_to_json(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return core::fail(CrashLogErrorKind::Encode, e.what());
  }
  line.push_back('\n');
  if (auto written = append_line(path, line); !written) return written;
  // The record is stored; a failed retention must not make the caller write it again.
  if (auto cleaned = cleanup_old_logs(folder); !cleaned)
    logger()->warn("Crash log retention failed: {}", cleaned.error().message);
  logger()->info("Crash logged to: \"{}\"", path.string());
  return {};
}

CrashLogSummary CrashLogger::get_crash_summary() const {
  CrashLogSummary summary;
  std::uintmax_t bytes = 0;
  struct Dated {
    std::chrono::sys_time<std::chrono::nanoseconds> instant;
    CrashReport report;
  };
  std::vector<Dated> records;
  std::error_code ec;
  auto entries = list_folder(folder_, ec);
  for (const auto& e : entries) {
    std::string name = file_name_of(e);
    if (!is_crash_file(name)) continue;
    summary.log_files.push_back(name);
    std::error_code sec;
    auto size = fs::file_size(e.path(), sec);
    if (!sec) bytes += size;
    auto content = core::read_file(e.path());
    if (!content) continue;
    std::string_view rest = *content;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A torn or corrupted line hides only itself, never the rest of the day's records.
      if (!core::is_valid_utf8(line)) continue;
      if (auto r = parse_report(line)) records.push_back({*core::parse_rfc3339(r->timestamp), std::move(*r)});
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const Dated& a, const Dated& b) { return a.instant > b.instant; });
  for (std::size_t i = 0; i < records.size() && i < kSummaryRecords; ++i)
    summary.recent_crashes.push_back(std::move(records[i].report));
  std::sort(summary.log_files.begin(), summary.log_files.end());
  summary.total_crashes = summary.recent_crashes.size();
  summary.total_size_mb = static_cast<double>(bytes) / 1'048'576.0;
  return summary;
}

std::expected<fs::path, CrashLogError> CrashLogger::export_logs() const {
  fs::path path = folder_ / ("crash_export_" + local_format(clock_.wall_now(), "%Y%m%d_%H%M%S") + ".json");
  std::string text =
      summary_to_json(get_crash_summary()).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  auto written = core::write_file_atomically(path, text);
  if (!written) return core::fail(CrashLogErrorKind::Io, written.error().message);
  return path;
}

std::expected<void, CrashLogError> CrashLogger::clear_all_logs() const {
  std::error_code ec;
  auto entries = list_folder(folder_, ec);
  if (ec) return core::fail(CrashLogErrorKind::Io, ec.message());
  for (const auto& e : entries) {
    if (!is_crash_file(file_name_of(e))) continue;
    std::error_code rec;
    if (!fs::remove(e.path(), rec) && rec) return core::fail(CrashLogErrorKind::Io, rec.message());
  }
  logger()->info("All crash logs cleared");
  return {};
}

}  // namespace tivro::crash_logger
