#include "app/hotkey/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/hotkey/types.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::hotkey {
namespace {

TEST(HotkeyEventLog, KeepsTheNewestHundredInOrder) {
  HotkeyEventLog log;
  for (int i = 1; i <= 101; ++i)
    record_event_common(log, "⌘⇧Space", "start_recording", true, std::to_string(i));
  auto entries = log.snapshot();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().message, "2");
  EXPECT_EQ(entries.back().message, "101");
}

TEST(HotkeyEventLog, JsonFormWithTimestampAndNullMessage) {
  testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  core::SimClock clock(core::Clock::wall_time{std::chrono::milliseconds{1'766'000'000'123}});
  HotkeyEventLog log(clock);
  record_event_common(log, "Fn", "registered", false, std::nullopt);
  auto j = log.to_json();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(core::to_json_text(j[0]),
            R"({"timestamp":"2025-12-17 19:33:20.123","key_combination":"Fn","action":"registered",)"
            R"("success":false,"message":null})");
}

TEST(HotkeyEventLog, ConcurrentAppendsAndReadsStayConsistent) {
  HotkeyEventLog log;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) record_event_common(log, "F13", "recording_blocked", false, std::nullopt);
    });
  }
  for (int i = 0; i < 50; ++i) EXPECT_LE(log.snapshot().size(), kHotkeyEventCapacity);
  for (auto& t : writers) t.join();
  EXPECT_EQ(log.snapshot().size(), kHotkeyEventCapacity);
}

TEST(HotkeyCommandErrorPayload, WireFormLeavesAbsentFieldsOut) {
  EXPECT_EQ(core::to_json_text(HotkeyCommandErrorPayload::validation("Shortcut is empty").to_json()),
            R"({"code":"validation_failed","message":"Shortcut is empty"})");
  EXPECT_EQ(core::to_json_text(
                HotkeyCommandErrorPayload::permission_required("input_monitoring", "Grant access").to_json()),
            R"({"code":"permission_required","message":"Grant access","permission":"input_monitoring",)"
            R"("platform":"macos"})");
  EXPECT_EQ(HotkeyCommandErrorPayload::busy("x").to_json()["code"], "busy");
  EXPECT_EQ(HotkeyCommandErrorPayload::internal("x").to_json()["code"], "internal");
  EXPECT_EQ(HotkeyCommandErrorPayload::monitor_unavailable("x").to_json()["code"], "monitor_unavailable");
  EXPECT_EQ(wire_text(HotkeyErrorCode::PlatformUnsupported), "platform_unsupported");
}

}  // namespace
}  // namespace tivro::hotkey
