#include "app/service_handler.h"

#include <gtest/gtest.h>

#include <future>

#include "app/base/sanitization.h"
#include "app/commands/permissions.h"
#include "app/platform/sim_desktop.h"
#include "app/platform/sim_ui_loop.h"
#include "app/utils/main_thread.h"
#include "app/utils/runtime_safety.h"
#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"

namespace tivro::service_handler {
namespace {

using namespace std::chrono_literals;
using platform::SimActivation;

class ServiceHandlerTest : public ::testing::Test {
 protected:
  std::int32_t launch(std::string bundle, platform::SimAppSpec spec = {}) {
    spec.bundle_id = std::move(bundle);
    spec.name = "App";
    return desktop.launch(spec);
  }
  core::SimClock clock;
  platform::SimDesktop desktop{clock};
  ServiceHandler handler{desktop, desktop};
};

TEST_F(ServiceHandlerTest, CaptureKeepsAForeignSourceWhileTheProgramItselfIsFrontmost) {
  EXPECT_EQ(handler.capture_frontmost_app_for_focus_restore().error(), "No frontmost application found");
  auto mail = launch("com.apple.mail");
  desktop.set_frontmost(mail);
  ASSERT_TRUE(handler.capture_frontmost_app_for_focus_restore());
  desktop.set_frontmost(desktop.own_pid());
  ASSERT_TRUE(handler.capture_frontmost_app_for_focus_restore());
  EXPECT_EQ(handler.get_source_app_info(), (SourceAppInfo{"com.apple.mail", std::nullopt, mail}));

  handler.clear_source_app_info();
  ASSERT_TRUE(handler.capture_frontmost_app_for_focus_restore());
  EXPECT_EQ(handler.get_source_app_info()->pid, desktop.own_pid());
  // Another application whose id merely mentions the program is a foreign source.
  auto lookalike = launch("com.example.tivro-notes");
  desktop.set_frontmost(lookalike);
  ASSERT_TRUE(handler.capture_frontmost_app_for_focus_restore());
  desktop.set_frontmost(desktop.own_pid());
  ASSERT_TRUE(handler.capture_frontmost_app_for_focus_restore());
  EXPECT_EQ(handler.get_source_app_info()->pid, lookalike);
  EXPECT_EQ(
      core::to_json_text(core::Json(*handler.get_source_app_info())),
      R"({"bundle_id":"com.example.tivro-notes","app_name":null,"pid":)" + std::to_string(lookalike) + "}");
}

TEST_F(ServiceHandlerTest, RestoreActivatesTheSourceOrOnlyRefreshesFocusWhenAlreadyFrontmost) {
  EXPECT_EQ(handler.restore_focus_to_source_app().error(), "No source app information available");

  auto chrome = launch("com.google.Chrome");
  handler.set_source_app_info_for_focus_restore("com.google.Chrome", chrome);
  desktop.set_frontmost(desktop.own_pid());
  ASSERT_TRUE(handler.restore_focus_to_source_app());
  EXPECT_EQ(desktop.frontmost_pid(), chrome);
  EXPECT_EQ(desktop.activation_requests(chrome), 1);
  EXPECT_TRUE(desktop.manual_accessibility(chrome));
  EXPECT_EQ(desktop.focus_reasserts(chrome), 1);

  // Already frontmost: never activated again, and a failing focus refresh is still success.
  desktop.set_attribute_status(*desktop.focused_field(chrome), "AXFocused", platform::AxError::Failure);
  ASSERT_TRUE(handler.restore_focus_to_source_app());
  EXPECT_EQ(desktop.activation_requests(chrome), 1);
}

TEST_F(ServiceHandlerTest, ActivationAnswersAndFallbacks) {
  struct Case {
    const char* name;
    SimActivation activation;
    bool has_bundle_url;
    bool cooperative;
    std::expected<void, std::string> expected;  // "{pid}" stands for the source's pid
  };
  const Case cases[] = {
      {"answered yes", {}, true, true, {}},
      {"older system", {}, true, false, {}},
      {"answered no but came to the front", {.answer = false}, true, true, {}},
      {"answered no, opened by bundle url", {.answer = false, .becomes_frontmost = false}, true, true, {}},
      {"answered no, no bundle url",
       {.answer = false, .becomes_frontmost = false},
       false,
       true,
       std::unexpected("Running app has no bundle URL: pid={pid}")},
      {"not frontmost yet",
       {.delay = 300ms},
       true,
       true,
       std::unexpected("Source application activation is pending")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.set_frontmost(desktop.own_pid());
    desktop.set_cooperative_activation(c.cooperative);
    auto pid = launch("com.apple.TextEdit", {.has_bundle_url = c.has_bundle_url});
    desktop.set_activation(pid, c.activation);
    handler.set_source_app_info_for_focus_restore("com.apple.TextEdit", pid);
    auto expected = c.expected;
    if (!expected) {
      auto& text = expected.error();
      if (auto at = text.find("{pid}"); at != std::string::npos) text.replace(at, 5, std::to_string(pid));
    }
    EXPECT_EQ(handler.restore_focus_to_source_app(), expected);
    desktop.quit(pid);
  }
}

TEST_F(ServiceHandlerTest, AQuitSourceFallsBackToAnotherInstanceButNeverToAReusedPid) {
  auto first = launch("com.apple.Notes");
  auto second = launch("com.apple.Notes");
  handler.set_source_app_info_for_focus_restore("com.apple.Notes", first);
  desktop.quit(first);
  desktop.set_frontmost(desktop.own_pid());
  ASSERT_TRUE(handler.restore_focus_to_source_app());
  EXPECT_EQ(desktop.frontmost_pid(), second);

  // The recorded process is gone and its pid now belongs to another application: that one must not
  // receive the dictation.
  desktop.quit(second);
  auto stranger = launch("com.example.Stranger", {.pid = second});
  ASSERT_EQ(stranger, second);
  desktop.set_frontmost(desktop.own_pid());
  handler.set_source_app_info_for_focus_restore("com.apple.Notes", second);
  EXPECT_EQ(
      handler.restore_focus_to_source_app().error(),
      "No running applications found for bundle " + utils::sanitization::hash_identifier("com.apple.Notes"));
  EXPECT_EQ(desktop.activation_requests(stranger), 0);
  desktop.set_frontmost(stranger);  // even when it is frontmost, it is not taken for the source
  EXPECT_FALSE(handler.restore_focus_to_source_app().has_value());
  EXPECT_EQ(desktop.focus_reasserts(stranger), 0);

  desktop.set_bundle_list_missing(true);
  EXPECT_EQ(handler.restore_focus_to_source_app().error(),
            "No running application list found for bundle " +
                utils::sanitization::hash_identifier("com.apple.Notes"));
}

TEST_F(ServiceHandlerTest, ProtocolStepsCheckTheDeadlineAndTheRecordBeforeAnyPlatformCall) {
  auto pid = launch("com.apple.TextEdit");
  handler.set_source_app_info_for_focus_restore("com.apple.TextEdit", pid);
  int calls = desktop.accessibility_calls();
  EXPECT_EQ(activate_if_unchanged(clock, clock.now(), handler, "com.apple.TextEdit", pid).error(),
            "Source activation request expired");
  EXPECT_EQ(confirm_activation(clock, clock.now(), handler, "com.apple.TextEdit", pid).error(),
            "Source activation request expired");
  auto later = clock.now() + 1s;
  EXPECT_EQ(activate_if_unchanged(clock, later, handler, "com.apple.TextEdit", pid + 1).error(),
            "Paste destination changed during activation");
  EXPECT_EQ(confirm_activation(clock, later, handler, "com.other", pid).error(),
            "Paste destination changed during activation");
  EXPECT_EQ(desktop.activation_requests(pid), 0);
  EXPECT_EQ(desktop.accessibility_calls(), calls);
  EXPECT_EQ(confirm_activation(clock, later, handler, "com.apple.TextEdit", pid), false);
}

// A UI loop that counts the work it ran, so a test moves time only once the command took its step.
class CountingLoop final : public platform::UiLoop {
 public:
  void run() override { inner_.run(); }
  void quit() override { inner_.quit(); }
  bool is_ui_thread() const override { return inner_.is_ui_thread(); }
  bool post(std::function<void()> work) override {
    return inner_.post([this, work = std::move(work)] {
      work();
      {
        std::lock_guard lock(mutex_);
        ++ran_;
      }
      cv_.notify_all();
    });
  }
  int ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  void wait_ran_above(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 200ms, [&] { return ran_ > n; });
  }

 private:
  platform::SimUiLoop inner_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int ran_ = 0;
};

// The restore command: two UI-thread steps within 1.2 s, polling every 50 ms.
class FocusRestoreCommandTest : public ServiceHandlerTest {
 protected:
  FocusRestoreCommandTest() {
    desktop.check_ui_thread(&loop);
    ui = std::thread([this] { loop.run(); });
  }
  ~FocusRestoreCommandTest() override {
    loop.quit();
    ui.join();
  }
  using Restored = std::expected<void, commands::permissions::FocusRestoreError>;
  std::future<Restored> start() {
    return std::async(std::launch::async,
                      [this] { return commands::permissions::restore_focus_to_source_app(deps); });
  }
  // Moves simulated time in 50 ms steps, each once the command waits on the clock and followed by a
  // turn of the UI loop, until it answers.
  Restored finish(std::future<Restored>& result) {
    EXPECT_TRUE(tivro::testing::advance_until_done(
        clock, result, {.settle = 0ms, .threads_only = true, .advance = [this](core::SimClock& c) {
                          int seen = loop.ran();
                          c.advance(50ms);
                          loop.wait_ran_above(seen);
                        }}));
    return result.get();
  }
  Restored restore(std::chrono::milliseconds* took = nullptr) {
    auto start_time = clock.now();
    auto result = start();
    auto out = finish(result);
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start_time);
    return out;
  }

  std::shared_ptr<ServiceHandler> shared{std::shared_ptr<ServiceHandler>(), &handler};
  CountingLoop loop;
  utils::main_thread::MainThreadRunner runner{loop, clock};
  std::optional<platform::RunningApplication> last_foreign;
  commands::permissions::FocusRestoreDeps deps{shared, &clock, [this] { return last_foreign; }};
  std::thread ui;
};

TEST_F(FocusRestoreCommandTest, SlowActivationIsConfirmedByPollingAndANeverFrontmostOneTimesOut) {
  handler.register_app_handle(&runner);
  auto slow = launch("com.apple.TextEdit");
  desktop.set_activation(slow, {.delay = 300ms});
  desktop.set_frontmost(desktop.own_pid());
  handler.set_source_app_info_for_focus_restore("com.apple.TextEdit", slow);
  std::chrono::milliseconds took{};
  {
    auto r = restore(&took);
    ASSERT_TRUE(r) << r.error().message;
  }
  EXPECT_EQ(desktop.frontmost_pid(), slow);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1200ms);

  auto stuck = launch("com.apple.Preview");
  desktop.set_activation(stuck, {.becomes_frontmost = false});
  handler.set_source_app_info_for_focus_restore("com.apple.Preview", stuck);
  EXPECT_EQ(restore(&took).error(), (commands::permissions::FocusRestoreError{
                                        commands::permissions::FocusRestoreErrorKind::TimedOut,
                                        "Timed out restoring focus to source app after 1200ms"}));
  EXPECT_GE(took, 1200ms);
  EXPECT_EQ(desktop.ui_thread_violations(), 0);
}

TEST_F(FocusRestoreCommandTest, ANewSourceBetweenStepsEndsTheRestore) {
  handler.register_app_handle(&runner);
  auto slow = launch("com.apple.TextEdit");
  desktop.set_activation(slow, {.delay = 600ms});
  desktop.set_frontmost(desktop.own_pid());
  handler.set_source_app_info_for_focus_restore("com.apple.TextEdit", slow);
  auto other = launch("com.apple.mail");
  auto result = start();
  ASSERT_TRUE(clock.wait_for_waiters(clock.pending_timers() + 1));
  handler.set_source_app_info_for_focus_restore("com.apple.mail",
                                                other);  // a new dictation started elsewhere
  EXPECT_EQ(finish(result).error().message, "Paste destination changed during activation");
  EXPECT_NE(desktop.frontmost_pid(), other);
}

TEST_F(FocusRestoreCommandTest, ProgramAsSourceUsesTheLastForeignAppAndNoHandleRestoresOnceInAGuard) {
  auto notes = launch("com.apple.Notes");
  last_foreign = platform::RunningApplication{notes, "com.apple.Notes", "Notes", std::nullopt};
  handler.set_source_app_info_for_focus_restore(std::string(platform::kOwnBundleId), desktop.own_pid());
  desktop.set_frontmost(desktop.own_pid());
  // No UI handle registered: one restore on the calling thread.
  EXPECT_TRUE(commands::permissions::restore_focus_to_source_app(deps));
  EXPECT_EQ(desktop.frontmost_pid(), notes);

  desktop.set_frontmost(desktop.own_pid());
  desktop.raise_on_next_call();
  EXPECT_EQ(commands::permissions::restore_focus_to_source_app(deps).error().message,
            utils::runtime_safety::kPlatformExceptionText);

  commands::CommandTable table;
  commands::permissions::register_source_app_commands(table, deps);
  EXPECT_EQ(table.invoke("main", "get_source_app_info", core::Json::object())->at("pid"), notes);
  EXPECT_TRUE(table.invoke("main", "clear_source_app_info", core::Json::object()));
  EXPECT_EQ(*table.invoke("main", "get_source_app_info", core::Json::object()), nullptr);
  EXPECT_EQ(std::get<std::string>(
                table.invoke("main", "restore_focus_to_source_app", core::Json::object()).error()),
            "No source app information available");
}

}  // namespace
}  // namespace tivro::service_handler
