#pragma once
// Doubles for the tests of the hotkey path: an application backend whose state tests set and whose
// calls they read, an application handle that records what was emitted, and a fixture context.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/hotkey/handler.h"
#include "app/hotkey/monitor.h"
#include "app/hotkey/services.h"
#include "core/runtime.h"
#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"

namespace tivro::hotkey::testing {

// Calls are recorded as short texts ("start:hold", "stop", "bootstrap", ...).
class FakeBackend final : public HotkeyBackend {
 public:
  std::atomic<bool> readable{true};
  std::atomic<bool> is_recording{false};
  std::atomic<bool> is_processing{false};
  std::atomic<RecordingKind> kind{RecordingKind::Standard};
  std::atomic<std::uint64_t> session_id{0};
  std::atomic<bool> acknowledged{false};
  std::atomic<bool> cue_enabled{true};
  std::atomic<bool> cue_fails{false};
  std::atomic<bool> agent_enabled{true};
  std::atomic<bool> panel_visible{false};
  std::atomic<bool> conversation{false};
  std::atomic<bool> practice{false};
  std::atomic<bool> bootstrap_live{false};
  std::optional<ProfessionalNotePhase> note_phase;  // set before the test acts

  std::optional<RecordingStatus> recording_status() override {
    if (!readable) return std::nullopt;
    return RecordingStatus{is_recording, is_processing, kind};
  }
  std::uint64_t current_session_id() override { return session_id; }
  bool toggle_start_acknowledged() override { return acknowledged; }
  bool swap_toggle_start_acknowledged(bool value) override { return acknowledged.exchange(value); }
  bool native_cue_enabled() override { return cue_enabled; }
  bool assistant_enabled() override { return agent_enabled; }
  bool agent_panel_visible() override { return panel_visible; }
  bool agent_conversation_exists() override { return conversation; }
  std::optional<ProfessionalNotePhase> professional_note_phase() override { return note_phase; }
  bool practice_in_front() override { return practice; }
  void set_pending_recording_kind(RecordingKind k) override {
    note(k == RecordingKind::AgentRefine ? "kind:agent-refine" : "kind:agent-new");
  }
  void capture_session_llm_defaults_if_missing() override { note("llm-defaults"); }
  void set_session_llm_override(const std::string& mode) override { note("llm-override:" + mode); }
  std::expected<void, HotkeyError> handle_toggle_start_recording(
      std::optional<ToggleTriggerMode> trigger) override {
    note(trigger == ToggleTriggerMode::Hold ? "start:hold" : "start");
    return {};
  }
  std::expected<void, HotkeyError> handle_toggle_stop_recording() override {
    note("stop");
    return {};
  }
  bool run_agent_bootstrap() override {
    note("bootstrap");
    return bootstrap_live;
  }
  void prepare_agent_language_model() override { note("prepare-llm"); }
  std::expected<void, HotkeyError> play_start_cue() override {
    note("cue");
    if (cue_fails) return core::fail(HotkeyErrorKind::Feedback, "no output device");
    return {};
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeApp final : public toggle_hotkey::HotkeyAppContext {
 public:
  std::expected<void, std::string> emit_to_main_json(std::string_view event,
                                                     const core::Json& payload) override {
    return record(event, payload);
  }
  std::expected<void, std::string> emit_to_main_empty(std::string_view event) override {
    return record(event, nullptr);
  }
  std::expected<void, std::string> emit_to_all_json(std::string_view event,
                                                    const core::Json& payload) override {
    return record(event, payload);
  }
  void spawn_cancel_from_hotkey(std::string_view) override {}
  bool agent_conversation_exists() override { return false; }
  void spawn_escape_cancel_from_tap(std::string_view) override {}
  void spawn_send_agent_from_hotkey(std::string_view) override {}
  void spawn_close_agent_from_hotkey(std::string_view) override {}

  std::vector<std::pair<std::string, core::Json>> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  std::expected<void, std::string> record(std::string_view event, const core::Json& payload) {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(std::string(event), payload);
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, core::Json>> emitted_;
};

// A context with an event emitter, an application handle and the doubles, on a simulated clock;
// every spawned task is kept so a test can wait for it.
class HotkeyFixture : public ::testing::Test {
 protected:
  HotkeyFixture() {
    services.runtime = &runtime;
    services.backend = backend;
    services.flags = flags;
    services.ptt_diagnostics = [] { return true; };
    services.on_spawned = [this](std::string_view name, core::Task<void> task) {
      std::lock_guard lock(tasks_mutex);
      tasks.emplace_back(std::string(name), std::move(task));
      tasks_cv.notify_all();
    };
    context.app_handle = app;
    context.event_emitter = [this](std::string_view event) {
      std::lock_guard lock(tasks_mutex);
      emitted.emplace_back(event);
    };
  }
  // Tasks still sleeping on the simulated clock are woken (time runs on) until every one has ended,
  // so the runtime can drain.
  ~HotkeyFixture() override {
    auto all_ended = [this](std::chrono::milliseconds limit) {
      std::vector<core::Task<void>> pending;
      {
        std::lock_guard lock(tasks_mutex);
        for (auto& [name, task] : tasks) {
          if (!task.ready()) pending.push_back(task);
        }
      }
      for (auto& task : pending) (void)task.wait_for(core::system_clock(), limit);
      return std::ranges::all_of(pending, [](const core::Task<void>& t) { return t.ready(); });
    };
    (void)tivro::testing::advance_until_done(clock, all_ended,
                                             {.step = std::chrono::seconds(1),
                                              .settle = std::chrono::milliseconds(100),
                                              .limit = std::chrono::seconds(10)});
    runtime.shutdown();
  }

  void bind(const std::string& action, const std::string& combo, ActionHotkeyMode mode) {
    context.actions->with([&](auto& actions) { actions[action] = ActionHotkeyBinding{combo, mode}; });
  }
  // Applies `change` to the key state and hands the transition to the handler, as a key source does.
  template <class F>
  void key(F change, bool pressed, std::string_view source = "cg") {
    std::lock_guard lock(*context.key_state_mutex);
    change(*context.key_state);
    handle_unified_key_event(context, services, *context.key_state, pressed, source);
  }
  void press_fn() {
    key([](UnifiedKeyState& s) { s.fn_pressed = true; }, true);
  }
  void release_fn() {
    key([](UnifiedKeyState& s) { s.fn_pressed = false; }, false);
  }
  // ⌘⇧Space
  void press_space_chord() {
    key(
        [](UnifiedKeyState& s) {
          s.cmd = s.shift = true;
          s.key_code = 49;
        },
        true);
  }
  void release_space_chord() {
    key(
        [](UnifiedKeyState& s) {
          s.cmd = s.shift = false;
          s.key_code.reset();
        },
        false);
  }

  // The number of tasks of `name` spawned so far.
  std::size_t spawned(std::string_view name) {
    std::lock_guard lock(tasks_mutex);
    std::size_t n = 0;
    for (auto& [task_name, task] : tasks) n += task_name == name;
    return n;
  }
  // Waits (real time) for the n-th task of `name` (0-based) to be spawned and to finish.
  bool finished(std::string_view name, std::size_t nth = 0) {
    std::optional<core::Task<void>> found;
    {
      std::unique_lock lock(tasks_mutex);
      tasks_cv.wait_for(lock, std::chrono::seconds(10), [&] {
        std::size_t n = 0;
        for (auto& [task_name, task] : tasks) {
          if (task_name == name && n++ == nth) {
            found = task;
            return true;
          }
        }
        return false;
      });
    }
    if (!found) return false;
    return found->wait_for(core::system_clock(), std::chrono::seconds(10)).has_value();
  }
  std::vector<std::string> emitted_events() {
    std::lock_guard lock(tasks_mutex);
    return emitted;
  }
  std::vector<std::string> log_actions() {
    std::vector<std::string> out;
    for (const auto& e : context.events->snapshot()) {
      out.push_back(e.action + ":" + e.key_combination + ":" + e.message.value_or(""));
    }
    return out;
  }

  core::SimClock clock;
  core::Runtime runtime{clock};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<HotkeyFlowFlags> flags = std::make_shared<HotkeyFlowFlags>();
  HotkeyServices services;
  UnifiedHotkeyContext context;

  std::mutex tasks_mutex;
  std::condition_variable tasks_cv;
  std::vector<std::pair<std::string, core::Task<void>>> tasks;
  std::vector<std::string> emitted;
};

}  // namespace tivro::hotkey::testing
