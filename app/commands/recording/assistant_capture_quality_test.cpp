#include "app/commands/recording/assistant_capture_quality.h"

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "tests/support/recording_doubles.h"

namespace tivro::commands::recording {
namespace {
using namespace std::chrono_literals;

TEST(AssistantCaptureQuality, TimeBuckets) {
  struct Case {
    std::chrono::milliseconds t;
    std::string_view bucket;
  };
  const Case cases[] = {{0ms, "<100ms"},      {99ms, "<100ms"},     {100ms, "100-250ms"},
                        {249ms, "100-250ms"}, {250ms, "250-500ms"}, {499ms, "250-500ms"},
                        {500ms, "500ms-1s"},  {999ms, "500ms-1s"},  {1000ms, "1s+"},
                        {60s, "1s+"}};
  for (const auto& c : cases) EXPECT_EQ(assistant_capture_time_bucket(c.t), c.bucket) << c.t.count();
  EXPECT_EQ(assistant_app_label(" com.apple.mail "), "mail");
  EXPECT_EQ(assistant_app_label("com.example.editor"), "other");
  EXPECT_EQ(assistant_app_label(""), "other");
}

TEST(AssistantCaptureQuality, EventSaysWhetherTheReferenceWasCaptured) {
  testing::RecordingHarness h;
  auto& s = *h.state;
  s.assistant.assistant_session.set(core::Json{{"session_id", 1}, {"reference_snapshot", {{"app", "Mail"}}}});
  reset_assistant_session(s.assistant, 2);
  EXPECT_EQ(*s.assistant.assistant_session.lock(), (core::Json{{"session_id", 2}}))
      << "nothing of the last session stays";

  struct Case {
    const char* name;
    bool snapshot;
    std::chrono::milliseconds elapsed;
    std::optional<std::string> bundle;
    core::Json want;
  };
  const Case cases[] = {
      {"captured",
       true,
       180ms,
       "com.apple.mail",
       {{"event", "assistant_capture_completed"},
        {"outcome", "flat"},
        {"reason", "captured"},
        {"time_bucket", "100-250ms"},
        {"app", "mail"}}},
      {"no snapshot",
       false,
       1200ms,
       std::nullopt,
       {{"event", "assistant_capture_completed"},
        {"outcome", "abstained"},
        {"reason", "no_context"},
        {"time_bucket", "1s+"},
        {"app", "other"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_assistant_session(s.assistant, 3);
    if (c.snapshot)
      s.assistant.assistant_session.lock()->emplace(kAssistantReferenceKey, core::Json{{"app", "Mail"}});
    const auto before = h.host->emitted().size();
    emit_assistant_capture_quality(h.app, s.assistant, c.elapsed, c.bundle);
    auto emitted = h.host->emitted();
    ASSERT_EQ(emitted.size(), before + 1);
    EXPECT_EQ(emitted.back().event, "assistant-quality-event");
    EXPECT_EQ(emitted.back().payload, c.want);
    EXPECT_EQ(last_assistant_capture_app(), c.want["app"].get<std::string>());
  }
}

}  // namespace
}  // namespace tivro::commands::recording
