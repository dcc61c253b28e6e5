#include "app/commands/recording/stop/capture_integrity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/commands/recording/capture_rescue.h"

namespace tivro::commands::recording {
namespace {

CaptureHandoffSnapshot clean_snapshot(uint64_t samples) {
  CaptureHandoffSnapshot s;
  s.callback_samples_sent = s.task_samples_received = s.task_samples_buffered = samples;
  return s;
}

TEST(CaptureIntegrity, CompletenessDecision) {
  const uint64_t n = 48000;
  struct Case {
    const char* name;
    std::optional<CaptureHandoffSnapshot> snapshot;
    DrainOutcome drain;
    std::optional<CaptureTerminalReason> expected;
  };
  auto with = [&](auto change) {
    auto s = clean_snapshot(n);
    change(s);
    return std::optional<CaptureHandoffSnapshot>(s);
  };
  const Case cases[] = {
      {"clean", clean_snapshot(n), DrainOutcome::Drained, std::nullopt},
      {"one dropped sample", with([](auto& s) { s.callback_samples_dropped = 1; }), DrainOutcome::Drained,
       CaptureTerminalReason::HandoffLoss},
      {"dropped with failed drain", with([](auto& s) { s.callback_samples_closed = 5; }),
       DrainOutcome::TimedOut, CaptureTerminalReason::DrainFailed},
      {"unbuffered 32000 tolerated", with([](auto& s) {
         s.task_samples_received = n + 32000;
         s.callback_samples_sent = n + 32000;
       }),
       DrainOutcome::Drained, std::nullopt},
      {"unbuffered 32001 fails", with([](auto& s) {
         s.task_samples_received = n + 32001;
         s.callback_samples_sent = n + 32001;
       }),
       DrainOutcome::Drained, CaptureTerminalReason::HandoffLoss},
      {"buffered samples missing from the final buffer",
       with([](auto& s) { s.task_samples_buffered = n + 1; }), DrainOutcome::Drained,
       CaptureTerminalReason::HandoffLoss},
      {"pending samples", with([](auto& s) { s.pending_samples = 1; }), DrainOutcome::Drained,
       CaptureTerminalReason::HandoffLoss},
      {"terminal reason on clean counters",
       with([](auto& s) { s.terminal_reason = CaptureTerminalReason::NativeRestartGap; }),
       DrainOutcome::Drained, CaptureTerminalReason::NativeRestartGap},
      {"no snapshot, drain timed out", std::nullopt, DrainOutcome::TimedOut,
       CaptureTerminalReason::DrainFailed},
      {"no snapshot, not running", std::nullopt, DrainOutcome::NotRunning, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capture_incomplete_reason(c.snapshot, n, 3.2f, 3.0f, c.drain, 9), c.expected);
  }
  EXPECT_EQ(
      incomplete_capture_message(CaptureTerminalReason::HandoffLoss, false),
      "Audio capture fell behind, so Tivro stopped before creating a partial transcript. Please try again.");
  EXPECT_EQ(
      incomplete_capture_message(CaptureTerminalReason::DrainFailed, true),
      "Audio capture fell too far behind, so Tivro stopped before creating a partial transcript. Please try "
      "again.");
  EXPECT_EQ(incomplete_capture_message(CaptureTerminalReason::NativeRestartGap, true),
            "The microphone input was interrupted, so Tivro stopped before creating a partial transcript. "
            "Any usable "
            "captured audio stays in History.");
}

TEST(CaptureIntegrity, CliffScan) {
  std::vector<float> samples;
  auto add_window = [&](float rms, std::size_t n = 1600) { samples.insert(samples.end(), n, rms); };
  add_window(0.005f);
  add_window(0.0002f);  // ratio 25
  add_window(0.00005f);
  add_window(0.00004f);   // both below 0.0001: ignored
  add_window(0.5f, 700);  // short last window is skipped
  const auto cliffs = scan_audio_cliffs(samples, 1);
  ASSERT_EQ(cliffs.size(), 1u);
  EXPECT_EQ(cliffs[0].window_index, 1u);
  EXPECT_EQ(cliffs[0].ms_into_recording, 100u);
  EXPECT_NEAR(cliffs[0].ratio, 25.0f, 0.01f);

  std::vector<float> many;
  for (int i = 0; i < 60; ++i) many.insert(many.end(), 1600, i % 2 ? 0.5f : 0.001f);
  EXPECT_EQ(scan_audio_cliffs(many, 1).size(), 20u);
}

TEST(SpeechGate, SummaryFromFrames) {
  auto s = summarize_speech_from_frames({}, 200);
  EXPECT_EQ(s.speech_detected, SpeechVerdict::Unknown);
  EXPECT_FALSE(s.speech_gate_ratio);

  s = summarize_speech_from_frames(std::vector<float>(188, 0.01f), 48000);
  EXPECT_EQ(s.speech_detected, SpeechVerdict::No);
  EXPECT_EQ(s.speech_gate_ratio, 0.0f);

  s = summarize_speech_from_frames({0.35f, 0.9f, 0.9f}, 768);
  EXPECT_EQ(s.speech_detected, SpeechVerdict::Yes);
  EXPECT_EQ(s.speech_gate_ratio, 0.0f);

  s = summarize_speech_from_frames({0.1f, 0.1f, 0.1f, 0.6f, 0.9f}, 1280);
  EXPECT_EQ(s.speech_detected, SpeechVerdict::Yes);
  EXPECT_FLOAT_EQ(*s.speech_gate_ratio, 0.25f);
}

TEST(SpeechGate, ClosedGateStopsTheDecoderAndToleratesErrors) {
  int stops = 0;
  SpeechSummary silent{SpeechVerdict::No, 0.0f, 0, 48000};
  EXPECT_FALSE(run_speech_gate(1, 3.0f, silent, [&]() -> std::optional<std::optional<std::string>> {
    ++stops;
    return std::optional<std::string>("decoder busy");
  }));
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(
      run_speech_gate(1, 0.01f, SpeechSummary{}, [] { return std::optional<std::optional<std::string>>(); }));
  EXPECT_FALSE(run_speech_gate(1, 0.01f, SpeechSummary{}, nullptr));
  EXPECT_TRUE(run_speech_gate(1, 3.0f, SpeechSummary{SpeechVerdict::Yes, 0.5f, 0, 0}, [&] {
    ++stops;
    return std::optional<std::optional<std::string>>();
  }));
  EXPECT_EQ(stops, 1);
}

TEST(SpeechConfirmation, GuardsAndLazyCachedAnswer) {
  EXPECT_EQ(trailing_guard_ms(true), 250u);
  EXPECT_EQ(leading_guard_ms(std::nullopt, true, std::string("quick-transcript")), 0u);
  EXPECT_EQ(leading_guard_ms(std::nullopt, true, std::string("push-to-talk")), 450u);
  EXPECT_EQ(leading_guard_ms(std::nullopt, true, std::nullopt), 450u);
  EXPECT_EQ(leading_guard_ms(true, false, std::nullopt), 450u);
  EXPECT_EQ(leading_guard_ms(false, true, std::nullopt), 0u);

  auto buffer = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, -0.5f});
  int calls = 0;
  std::vector<float> seen;
  LazySpeechConfirmation c(buffer, true, 2.0f, 450, 250, false,
                           [&](const std::vector<float>& s, uint32_t rate, uint32_t lead, uint32_t trail) {
                             ++calls;
                             seen = s;
                             EXPECT_EQ(rate, 16000u);
                             EXPECT_EQ(lead, 450u);
                             EXPECT_EQ(trail, 250u);
                             return std::optional<bool>(true);
                           });
  EXPECT_TRUE(c.get());
  EXPECT_TRUE(c.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (std::vector<float>{0.25f, -0.25f}));

  LazySpeechConfirmation undecided(buffer, false, 0, 0, 0, true,
                                   [](auto&&...) { return std::optional<bool>(); });
  EXPECT_TRUE(undecided.get());
}

class RecordingSink : public RescueSink {
 public:
  void save_rescued_capture(RescuedCapture capture) override { saved.push_back(std::move(capture)); }
  bool session_cancel_in_flight(uint64_t) override { return cancelling; }
  std::vector<RescuedCapture> saved;
  bool cancelling = false;
};

RescuedCapture capture_of(std::size_t samples) {
  RescuedCapture c;
  c.session_id = 5;
  c.samples = std::make_shared<const std::vector<float>>(samples, 0.1f);
  c.app_context_json = R"({"app":"Mail"})";
  return c;
}

TEST(CaptureRescueGuard, DroppedArmedGuardSavesTheAudio) {
  auto sink = std::make_shared<RecordingSink>();
  { CaptureRescue guard(sink, capture_of(16000)); }
  ASSERT_EQ(sink->saved.size(), 1u);
  EXPECT_EQ(sink->saved[0].samples->size(), 16000u);

  sink->cancelling = true;
  { CaptureRescue guard(sink, capture_of(16000)); }
  EXPECT_EQ(sink->saved.size(), 1u);  // discarded during a cancel

  sink->cancelling = false;
  { CaptureRescue guard(sink, capture_of(0)); }  // nothing to keep: never armed
  { CaptureRescue guard(nullptr, capture_of(10)); }
  EXPECT_EQ(sink->saved.size(), 1u);
}

TEST(CaptureRescueGuard, SettleKeepsLongSilentRecordingsAndReleasesTheRest) {
  auto sink = std::make_shared<RecordingSink>();
  {
    CaptureRescue guard(sink, capture_of(160000));
    EXPECT_EQ(guard.settle(false, std::string("raw words")), 0u);
    EXPECT_FALSE(guard.armed());
  }
  ASSERT_EQ(sink->saved.size(), 1u);
  EXPECT_EQ(sink->saved[0].raw_text, "raw words");
  {
    CaptureRescue guard(sink, capture_of(159999));
    EXPECT_EQ(guard.settle(false, std::nullopt), 159999u * sizeof(float));
  }
  {
    CaptureRescue guard(sink, capture_of(160000));
    EXPECT_EQ(guard.settle(true, std::nullopt), 160000u * sizeof(float));
  }
  EXPECT_EQ(sink->saved.size(), 1u);

  {
    CaptureRescue guard(sink, capture_of(100));
    guard.set_cloud_retry_settled();
    EXPECT_EQ(guard.rescued_context(), R"({"app":"Mail","cloud_retry_settled":true})");
  }
  EXPECT_EQ(sink->saved.back().app_context_json, R"({"app":"Mail","cloud_retry_settled":true})");
  EXPECT_EQ(rescued_delivery_plan(true, "email", true, true).mode, "none");
}

}  // namespace
}  // namespace tivro::commands::recording
