#include "app/crash_logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/base/sanitization.h"
#include "core/atomic_file.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::crash_logger {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string words(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(CrashSanitize, MasksTranscriptsCutsLongTextsAndFlagsOnlyThose) {
  ScopedEnv env("TIVRO_CRASH_REDACTION", nullptr);
  struct Case {
    std::string message;
    std::string expected;
    bool flagged;
  };
  const Case cases[] = {
      {std::string(320, 'a'), std::string(320, 'a'), false},
      {std::string(321, 'a'), std::string(320, 'a') + "\u2026 [truncated 1 chars]", true},
      {words(100, "hello"), "[REDACTED transcript len=599]", true},
      {std::string("  \0 \0  ", 7), "", false},
      {std::string("\0 panic: index out of range \n", 29), "panic: index out of range", false},
      {std::string(318, 'a') + "\u00e9\u00e9\u00e9",
       std::string(318, 'a') + "\u00e9\u00e9\u2026 [truncated 1 chars]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    auto out = sanitize_payload(c.message, std::nullopt);
    EXPECT_EQ(out.message, c.expected);
    EXPECT_EQ(out.redaction_applied, c.flagged);
    EXPECT_FALSE(out.backtrace.has_value());
  }
}

TEST(CrashSanitize, SwitchOffOnlyCutsAndOnlyExactSpellingsTurnItOff) {
  const std::string transcript = words(100, "hello");
  for (const char* off : {"0", "FALSE", "false", "False"}) {
    ScopedEnv env("TIVRO_CRASH_REDACTION", off);
    auto out = sanitize_payload(transcript, std::nullopt);
    EXPECT_EQ(out.message, transcript.substr(0, 320) + "\u2026 [truncated 279 chars]") << off;
  }
  for (const char* on : {" false", "no", "1", ""}) {
    ScopedEnv env("TIVRO_CRASH_REDACTION", on);
    EXPECT_EQ(sanitize_payload(transcript, std::nullopt).message, "[REDACTED transcript len=599]") << on;
  }
}

TEST(CrashSanitize, BacktraceIsCutAndNeverCarriesATranscript) {
  ScopedEnv env("TIVRO_CRASH_REDACTION", nullptr);
  auto cut = sanitize_payload("m", std::string(5000, 'x'));
  EXPECT_EQ(*cut.backtrace, std::string(4096, 'x') + "\u2026 [truncated 904 chars]");
  EXPECT_TRUE(cut.redaction_applied);
  // A diagnostics incident whose details hold the user's dictation.
  auto masked = sanitize_payload("incident", words(100, "hello"));
  EXPECT_EQ(*masked.backtrace, "[REDACTED transcript len=599]");
  EXPECT_TRUE(masked.redaction_applied);
}

TEST(CrashSanitize, TranscriptTestNeedsBothLettersAndWords) {
  EXPECT_FALSE(looks_like_transcript(words(80, "abc")));    // 240 letters, 80 words
  EXPECT_TRUE(looks_like_transcript(words(81, "abc")));     // 243 letters, 81 words
  EXPECT_FALSE(looks_like_transcript(words(100, "ab")));    // 200 letters
  EXPECT_FALSE(looks_like_transcript(words(100, "1234")));  // digits are not letters
}

class CrashLoggerTest : public ::testing::Test {
 protected:
  TempDir dir{"crash-logger"};
  core::SimClock clock;
  CrashLogger logger{dir.path(), "0.1.165", clock};
  fs::path day_file() const { return dir.path() / day_file_name(clock.wall_now()); }
  std::vector<std::string> lines(const fs::path& p) const {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(CrashLoggerTest, RecordsAreWrittenSanitisedAndReadBackNewestFirst) {
  ScopedEnv env("TIVRO_CRASH_REDACTION", nullptr);
  ASSERT_TRUE(logger.log_js_error("TypeError: x", std::nullopt, CrashSeverity::Error, "com.example.App"));
  clock.set_wall(clock.wall_now() + std::chrono::milliseconds(1500));
  ASSERT_TRUE(
      logger.log_internal_event("Main Thread Timeout", words(100, "hello"), "details", CrashSeverity::Warn));
  auto written = lines(day_file());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].find("\"timestamp\":"), 1u);  // documented key order, compact
  EXPECT_NE(written[0].find("\"backtrace\":null"), std::string::npos);
  EXPECT_NE(
      written[0].find("\"bundle_hash\":\"" + utils::sanitization::hash_identifier("com.example.App") + "\""),
      std::string::npos);
  EXPECT_EQ(written[0].find("com.example.App"), std::string::npos);
  EXPECT_EQ(written[1].find("bundle_hash"), std::string::npos);

  auto summary = logger.get_crash_summary();
  ASSERT_EQ(summary.total_crashes, 2u);
  EXPECT_EQ(summary.recent_crashes[0].crash_type, "Main Thread Timeout");
  EXPECT_EQ(summary.recent_crashes[0].message, "[REDACTED transcript len=599]");
  EXPECT_TRUE(summary.recent_crashes[0].redaction_applied);
  EXPECT_EQ(summary.recent_crashes[0].severity, CrashSeverity::Warn);
  EXPECT_EQ(summary.recent_crashes[1].crash_type, "JavaScript Error");
  EXPECT_EQ(summary.recent_crashes[1].app_version, "0.1.165");
  EXPECT_FALSE(summary.recent_crashes[1].redaction_applied);
  EXPECT_EQ(summary.log_files, std::vector<std::string>{day_file_name(clock.wall_now())});
}

TEST_F(CrashLoggerTest, TimestampsCarryOnlyTheFractionDigitsTheyNeed) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  core::Clock::wall_time base{std::chrono::seconds{1'750'000'000}};
  EXPECT_EQ(rfc3339_local(base), "2025-06-15T15:06:40+00:00");
  EXPECT_EQ(rfc3339_local(base + std::chrono::milliseconds(123)), "2025-06-15T15:06:40.123+00:00");
  EXPECT_EQ(rfc3339_local(base + std::chrono::microseconds(123456)), "2025-06-15T15:06:40.123456+00:00");
}

TEST_F(CrashLoggerTest, SummaryKeepsTheTwentyNewestAndSkipsOnlyBadLines) {
  std::vector<std::string> good;
  for (int i = 0; i < 35; ++i) {
    clock.set_wall(clock.wall_now() + std::chrono::seconds(1));
    ASSERT_TRUE(
        logger.log_internal_event("event", "n" + std::to_string(i), std::nullopt, CrashSeverity::Error));
  }
  // A second file with a line that is not JSON, a torn line with invalid UTF-8 and two good records.
  auto other = lines(day_file());
  std::string content = "not json\n" + other[0] + "\r\n{\"timestamp\":\"\xff\xfe\n" + other[1] + "\n";
  ASSERT_TRUE(core::write_file_atomically(dir.path() / "crashes-2000-01-01.jsonl", content));
  ASSERT_TRUE(core::write_file_atomically(dir.path() / "notes.txt", "x"));
  auto summary = logger.get_crash_summary();
  EXPECT_EQ(summary.total_crashes, 20u);
  EXPECT_EQ(summary.recent_crashes.front().message, "n34");
  EXPECT_EQ(summary.recent_crashes.back().message, "n15");
  EXPECT_EQ(summary.log_files,
            (std::vector<std::string>{"crashes-2000-01-01.jsonl", day_file_name(clock.wall_now())}));
  EXPECT_GT(summary.total_size_mb, 0.0);

  auto exported = logger.export_logs();
  ASSERT_TRUE(exported.has_value());
  EXPECT_TRUE(exported->filename().string().starts_with("crash_export_"));
  auto text = core::read_file(*exported);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("{\n  \"total_crashes\": 20,\n  \"recent_crashes\": ["), 0u);

  ASSERT_TRUE(logger.clear_all_logs());
  EXPECT_TRUE(fs::exists(*exported));
  EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));
  EXPECT_EQ(logger.get_crash_summary().log_files.size(), 0u);
}

TEST_F(CrashLoggerTest, MissingFolderGivesTheEmptySummary) {
  CrashLogger missing(dir.path() / "absent", "1", clock);
  EXPECT_EQ(summary_to_json(missing.get_crash_summary()).dump(),
            R"({"total_crashes":0,"recent_crashes":[],"log_files":[],"total_size_mb":0.0})");
  EXPECT_FALSE(missing.clear_all_logs().has_value());
  EXPECT_FALSE(missing.log_internal_event("e", "m", std::nullopt, CrashSeverity::Error).has_value());
}

TEST_F(CrashLoggerTest, DayFileRotatesAtTenMebibytes) {
  for (std::uintmax_t size : {kRotateBytes - 1, kRotateBytes}) {
    SCOPED_TRACE(size);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    { std::ofstream(day_file()) << std::string(size, 'x'); }
    ASSERT_TRUE(logger.log_internal_event("e", "m", std::nullopt, CrashSeverity::Error));
    std::size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    if (size < kRotateBytes) {
      EXPECT_EQ(files, 1u);
      EXPECT_GT(fs::file_size(day_file()), size);
    } else {
      EXPECT_EQ(files, 2u);
      EXPECT_EQ(lines(day_file()).size(), 1u);
    }
  }
}

TEST_F(CrashLoggerTest, AFailedRotationStillStoresTheRecord) {
  { std::ofstream(day_file()) << std::string(kRotateBytes - 1, 'x') << '\n'; }
  // Something already occupies the rotated name, so the rename fails.
  std::time_t secs = std::chrono::system_clock::to_time_t(clock.wall_now());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char hms[16];
  std::strftime(hms, sizeof hms, "%H%M%S", &tm);
  auto blocker = dir.path() / (day_file().stem().string() + "-" + hms + ".jsonl");
  fs::create_directories(blocker / "busy");
  ASSERT_TRUE(logger.log_internal_event("e", "kept", std::nullopt, CrashSeverity::Error));
  EXPECT_EQ(fs::file_size(day_file()), kRotateBytes + lines(day_file()).back().size() + 1);
  EXPECT_TRUE(parse_report(lines(day_file()).back()).has_value());
}

TEST_F(CrashLoggerTest, RetentionKeepsTheSevenNewestCrashFilesOnly) {
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 9; ++i) {
    auto p = dir.path() / ("crashes-2020-01-0" + std::to_string(i + 1) + ".jsonl");
    std::ofstream(p) << "\n";
    fs::last_write_time(p, now - std::chrono::hours(100 - i));
  }
  std::ofstream(dir.path() / "crash_export_20200101_000000.json") << "{}";
  std::ofstream(dir.path() / "crashes-old.txt") << "x";
  ASSERT_TRUE(logger.log_internal_event("e", "m", std::nullopt, CrashSeverity::Error));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {
      "crash_export_20200101_000000.json", "crashes-2020-01-04.jsonl",      "crashes-2020-01-05.jsonl",
      "crashes-2020-01-06.jsonl",          "crashes-2020-01-07.jsonl",      "crashes-2020-01-08.jsonl",
      "crashes-2020-01-09.jsonl",          day_file_name(clock.wall_now()), "crashes-old.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(CrashLoggerTest, ConcurrentWritersNeverInterleaveRecords) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CrashReport r;
      r.timestamp = rfc3339_local(clock.wall_now());
      r.crash_type = "Signal";
      r.message = std::string(3000, static_cast<char>('a' + t));
      r.app_version = "1";
      r.platform = platform_name();
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(CrashLogger::write_crash_to_file(dir.path(), r, clock));
    });
  }
  for (auto& t : threads) t.join();
  auto all = lines(day_file());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& l : all) EXPECT_TRUE(parse_report(l).has_value());
}

TEST(CrashReportJson, ReadingToleratesMissingOptionalKeysAndRejectsUnknownSeverity) {
  const std::string base =
      R"("timestamp":"2025-03-04T14:15:02.123456+01:00","crash_type":"Signal","message":"m","app_version":"1","platform":"p",)";
  EXPECT_TRUE(
      parse_report("{" + base + R"("severity":"fatal","redaction_applied":false,"extra":1})").has_value());
  EXPECT_FALSE(parse_report("{" + base + R"("severity":"Fatal","redaction_applied":false})").has_value());
  EXPECT_FALSE(parse_report("{" + base + R"("severity":"fatal"})").has_value());
}

}  // namespace
}  // namespace tivro::crash_logger
